// The self-update's download: one file from a trusted address, streamed to
// disk with its SHA-256 digest computed on the way, under a size cap.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "core/status.h"

namespace dalvo {

// The payload of "update:progress".
struct UpdateProgress {
  std::string state;  // downloading, verifying, applying, restarting, error
  std::int64_t done = 0;
  std::int64_t total = 0;  // -1: the server announced no length
  double speed = 0;        // bytes per second since the download began
  std::string error;       // sent only when not empty
};

void to_json(nlohmann::ordered_json& j, const UpdateProgress& p);

using UpdateReport = std::function<void(const UpdateProgress&)>;

// The largest build accepted, inclusive.
inline constexpr std::int64_t kUpdateSizeLimit = 157286400;  // 150 MiB
inline constexpr std::chrono::seconds kUpdateFetchTimeout{900};
inline constexpr int kUpdateMaxRedirects = 5;
inline constexpr std::chrono::milliseconds kUpdateReportEvery{150};

// Downloads address to destination (created 0755, flushed to disk) and
// checks its digest against expectedDigest (hex, any case, spaces around
// allowed). Reports "downloading" (at most every 150 ms, always for the first
// chunk and once more with done = total at the end) and "verifying". The
// address and every redirect must pass trusted; at most five redirects.
// On failure destination is removed and the error is the sentence to show.
// stop only ends the download when the process is going away.
Status fetchFile(const std::string& address, const std::string& destination,
                 std::string_view expectedDigest, const TrustRule& trusted,
                 const UpdateReport& report, Clock& clock, std::stop_token stop = {});

}  // namespace dalvo
