// What is new in a launcher version, from the releases API of the launcher's
// repository; successful answers are kept for the whole run.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"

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
// left of deadline.
Result<ReleaseNotes> fetchRelease(Deadline deadline, const std::string& address);

// The release of version (leading v's dropped): its tag, its v-tag, else the
// latest release; the last failure when none answers.
Result<ReleaseNotes> fetchNotes(Deadline deadline, const std::string& base,
                                const std::string& version);

// Thread-safe; the cache's mutex is never held across a request.
class ReleaseNotesCache {
 public:
  ReleaseNotes get(const std::string& version);

 private:
  std::mutex notesMu_;
  std::map<std::string, ReleaseNotes> notesCache_;
};

}  // namespace dalvo
