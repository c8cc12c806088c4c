// Text rules shared by the player's settings: the input-token pattern,
// code-point counting that tolerates invalid UTF-8, the characters a value
// written into a quoted console argument must not hold, and quoting a value
// for a message.
#pragma once

#include <string>
#include <string_view>

namespace dalvo::player {

// Mapper and key tokens: 1 to 32 letters, digits or underscores.
bool validBindToken(std::string_view s);

// Unicode code points in s; every byte that does not start a valid UTF-8
// sequence counts as one.
size_t codePointCount(std::string_view s);

// True when s holds a double quote, a backslash, a semicolon or a control
// character (U+0000-U+001F, U+007F-U+009F): none can stand inside the
// double-quoted argument of a console line.
bool hasForbiddenChar(std::string_view s);

// s in double quotes with backslash escapes for quotes, backslashes, control
// characters and invalid UTF-8 bytes: "a\"b".
std::string quoted(std::string_view s);

// The code points of s; a byte that starts no valid UTF-8 sequence becomes
// U+FFFD.
std::u32string decodeUtf8(std::string_view s);

// Upper case of s with surrounding white space removed.
std::string trimUpper(std::string_view s);

}  // namespace dalvo::player
