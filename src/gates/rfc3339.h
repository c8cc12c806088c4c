// RFC 3339 times as the statistics site and GitHub write them.
#pragma once

#include <optional>
#include <string_view>

namespace dalvo {

// Unix milliseconds of an RFC 3339 time ("2026-12-16T11:00:00Z",
// "2026-12-16T18:00:00.123+07:00"); fractional seconds optional. Nothing for
// any other text.
std::optional<long long> parseRFC3339Millis(std::string_view s);

}  // namespace dalvo
