// Small text helpers shared by many modules.
#pragma once

#include <string>
#include <string_view>

namespace dalvo::text {

// Without leading and trailing white space: ASCII white space and the
// Unicode spaces (no-break space, ideographic space, ...).
std::string_view trim(std::string_view s);

std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);

bool equalFold(std::string_view a, std::string_view b);

bool endsWith(std::string_view s, std::string_view suffix);

// s with every byte but the unreserved ones (letters, digits, "-._~")
// percent-encoded: safe as one segment of a URL path.
std::string percentEncode(std::string_view s);

// Lower-case hex of the bytes, two digits each.
std::string hex(std::string_view bytes);

// printf-style formatting into a string of any length (snprintf underneath,
// so it also builds where <format> is missing).
[[gnu::format(gnu_printf, 1, 2)]] std::string format(const char* fmt, ...);

// Appends the UTF-8 encoding of the code point cp.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace dalvo::text
