// The rules Windows sets for one file or folder name: the launcher's files
// (mods, the cache's entries) land in FiveM's folders, on Windows.
#pragma once

#include <string_view>

namespace dalvo {

// A name Windows can give a file: none of its device names (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, in any letter case and also before an extension, as in
// "con.rpf"), no trailing dot or space, none of the characters <>:"/\|?* and
// no control character.
bool isWindowsFileName(std::string_view name);

}  // namespace dalvo
