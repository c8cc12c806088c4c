#pragma once
// What CreateProcessW takes: the program's full path, one command line and an
// environment block. Shared by the platform layer's detached start and the
// tests' child processes; Windows-only.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dalvo::platform::win {

// One argument written so that CommandLineToArgvW and the C runtime read it
// back unchanged: quoted when it is empty or holds a blank or a quote, with
// the backslashes before a quote (or before the closing quote) doubled.
std::wstring quoteArgument(std::wstring_view arg);

// argv as one command line. argv[0] follows the rule for the program name
// (up to the next quote, no escapes): quoted when it holds a blank; it cannot
// hold a quote, and such an argv fails.
Result<std::wstring> commandLine(const std::vector<std::string>& argv);

// This process's environment with extraEnv applied: an entry "NAME=value"
// replaces a variable of that name in any letter case (Windows' names ignore
// it), an entry "NAME" alone removes it. Sorted by name as CreateProcessW
// wants, each entry ended by a NUL and the block by one more.
std::wstring environmentBlock(const std::vector<std::string>& extraEnv);

// The program to start: a name with a folder in it (a '\', '/' or drive) is
// taken as it is, else looked up in the folders on PATH; ".exe" is added when
// the name has no extension of its own and the name alone is not a file.
// Fails with the system's text when nothing is found.
Result<std::wstring> findProgram(const std::string& program);

}  // namespace dalvo::platform::win
