#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace dalvo {

// The launcher's data folder "VodedErarerez" in the user's configuration
// folder (the private runtime folder when that is unknown), joined with sub.
// Empty when neither folder exists: nothing is then read or written.
std::string dataDir(std::initializer_list<std::string_view> sub = {});

}  // namespace dalvo
