// What is new in a launcher version, from the releases API of the launcher's
// repository; successful answers are kept for the whole run (the latest few).
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/result.h"
#include "core/status.h"

namespace dalvo {

struct ReleaseNotes {
  bool ok = false;
  std::string tag, title, body, url;
  long long published = 0;
};

void to_json(nlohmann::ordered_json& j, const ReleaseNotes& n);

inline constexpr std::chrono::seconds kReleaseRequestTimeout{10};
inline constexpr std::chrono::seconds kReleaseDeadline{12};
inline constexpr std::size_t kReleaseBodyLimit = 256u << 10;

using Deadline = std::chrono::steady_clock::time_point;

// One release document at address, within the request time-out and what is
// left of deadline. Its link is kept only when trusted allows it.
Result<ReleaseNotes> fetchRelease(Deadline deadline, const std::string& address,
                                  const TrustRule& trusted);

// The release of version (leading v's dropped): its tag, its v-tag, else the
// latest release; the last failure when none answers.
Result<ReleaseNotes> fetchNotes(Deadline deadline, const std::string& base,
                                const std::string& version, const TrustRule& trusted);

// The versions whose notes are kept. The page names the version, so the
// cache must not grow with whatever text it sends; the oldest entry goes.
inline constexpr std::size_t kNotesCacheEntries = 16;

// Thread-safe; the cache's mutex is never held across a request.
class ReleaseNotesCache {
 public:
  // trusted: the rule for the releases' links.
  explicit ReleaseNotesCache(TrustRule trusted = defaultTrustedURL)
      : trusted_(std::move(trusted)) {}

  ReleaseNotes get(const std::string& version);

 private:
  const TrustRule trusted_;
  std::mutex notesMu_;
  // Oldest first; at most kNotesCacheEntries.
  std::deque<std::pair<std::string, ReleaseNotes>> notesCache_;
};

}  // namespace dalvo
