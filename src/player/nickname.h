// The player's name in fivem.cfg: the `cl_nickname` console variable, its
// rules and the edit of its line.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace dalvo {

inline constexpr size_t kMaxNicknameChars = 30;

// The trimmed name, or the player's message why it cannot be used.
Result<std::string> validNickname(std::string_view name);

// The value of the first nickname line (seta/sets/set cl_nickname, any
// letter case): the text between its third and fourth double quote, empty
// for an unquoted value. found is false when no line is a nickname line.
struct NicknameRead {
  std::string value;
  bool found = false;
};
NicknameRead readNickname(std::string_view text);

// The document with its first nickname line replaced by name (appended when
// there is none) and every other nickname line dropped; an empty name removes
// them all. Line endings are kept as splitCfg decides.
std::string replaceNickname(std::string_view text, const std::string& name);

// Sets (or, with an empty name, removes) the name in the file at path through
// commitCfg. written tells whether a write was attempted; a missing file is
// created only to hold a name.
struct NicknameWrite {
  bool written = false;
};
Result<NicknameWrite> setNicknameInFile(const std::string& path, const std::string& name);

}  // namespace dalvo
