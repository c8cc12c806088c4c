#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace dalvo {

// The launcher's data folder "VodedErarerez" in the user's configuration
// folder (the temporary folder when that is unknown), joined with sub.
std::string dataDir(std::initializer_list<std::string_view> sub = {});

}  // namespace dalvo
