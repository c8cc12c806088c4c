// One small HTTP client over libcurl for every call site: GET or HEAD with
// extra headers, an overall time limit, a cap on the body kept, optional
// streaming, redirect control and cancellation through a stop token.
// Every request carries the launcher's User-Agent. TLS trusts the system's
// CA store plus DALVO_CA_FILE when set.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace dalvo::http {

struct Request {
  std::string url;
  bool head = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{0};  // whole exchange; 0 means none
  std::chrono::milliseconds connectTimeout{0};
  // Bytes of body kept; the transfer stops once they are in (not an error).
  std::size_t maxBody = std::numeric_limits<std::size_t>::max();
  bool followRedirects = true;
  // Asked before each redirect is followed; false ends the request with an
  // error. A redirect from https to another scheme is always refused.
  std::function<bool(const std::string& nextURL)> allowRedirect;
  // When set, body bytes go here instead of into Response::body; false aborts.
  std::function<bool(std::string_view chunk)> onData;
  // Asked once the headers of the final response (not a followed redirect's)
  // are in, with its status and headers (names lower-cased), before its body;
  // false aborts the request with an error.
  std::function<bool(long status, const std::map<std::string, std::string>& headers)> onResponse;
  std::stop_token stop;
};

struct Response {
  long status = 0;
  std::string body;
  bool truncated = false;                      // maxBody was reached
  std::map<std::string, std::string> headers;  // last response's, names lower-cased
  std::string effectiveURL;
};

Result<Response> fetch(const Request& req);

// An HTTP date in any of the three forms HTTP allows (IMF-fixdate, RFC 850,
// asctime), as seconds since the Unix epoch; nothing when it does not parse.
std::optional<long long> parseDate(const std::string& text);

}  // namespace dalvo::http
