// UTF-8 text: checking it, decoding one character, and replacing what is
// not UTF-8.
//
// Well formed means RFC 3629: no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF. A byte that starts no well-formed sequence
// is one invalid unit of its own: readers move on by that one byte, and
// replaceInvalid gives one U+FFFD for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dalvo::utf8 {

inline constexpr char32_t kReplacementChar = U'\uFFFD';
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD encoded

struct Char {
  char32_t cp = 0;
  std::size_t length = 0;  // 0: no well-formed sequence starts there
};

// The character whose encoding starts at s[at]. REQUIRES: at < s.size()
Char decode(std::string_view s, std::size_t at);

// True when all of s is well-formed UTF-8.
bool valid(std::string_view s);

// s with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string replaceInvalid(std::string_view s);

// The looser reading of byte-level pattern engines (RE2 among them): every
// lead byte C2-DF, E0-EF or F0-F4 is followed by the number of continuation
// bytes it announces, with no check of the value they encode (so overlong
// three- and four-byte forms, encoded surrogates and values up to U+13FFFF
// pass).
bool validShape(std::string_view s);

}  // namespace dalvo::utf8
