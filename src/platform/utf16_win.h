// UTF-8 inside the program, UTF-16 at every Windows call: the one place the
// two meet. Windows-only.
#pragma once

#include <string>
#include <string_view>

namespace dalvo::platform::win {

// UTF-8 to UTF-16 (an invalid sequence becomes U+FFFD).
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string narrow(std::wstring_view utf16);

// A path for the wide file calls: forward slashes turned into backslashes,
// and a long absolute path (from about 240 characters, where the folder calls
// stop) in its \\?\ form, which lifts the 260-character limit. Relative and
// short paths stay as they are otherwise.
std::wstring widePath(const std::string& path);

// The system's text for an error code (GetLastError()), without the trailing
// line break; "error N" when the system has none.
std::string errorText(unsigned long code);

// errorText(GetLastError()).
std::string lastErrorText();

}  // namespace dalvo::platform::win
