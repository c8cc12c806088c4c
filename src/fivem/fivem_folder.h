// Which folder is FiveM's Application Data folder ("FiveM.app").
#pragma once

#include <string>

namespace dalvo {

// The path if it is an existing folder, else its nearest existing ancestor
// folder; empty when there is none.
std::string existingDir(const std::string& path);

// True when folder/data exists and is a folder: the mark of FiveM's
// Application Data folder.
bool isFiveMData(const std::string& folder);

// The FiveM Application Data folder for a chosen folder: the folder itself
// when it qualifies and is named FiveM.app (any case), else its qualifying
// child FiveM.app, else the folder when it qualifies whatever its name; empty
// when none qualifies.
std::string normaliseFiveMDir(const std::string& folder);

}  // namespace dalvo
