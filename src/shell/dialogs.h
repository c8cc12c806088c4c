// Dialog providers shared by both shells.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/host.h"

namespace dalvo {

// Testing aid: with DALVO_DIALOG_SCRIPT naming a file, every dialog takes the
// next line of that file as the user's choice (an empty line, or the end of
// the file, means cancelled). Null when the variable is not set.
std::unique_ptr<Dialogs> makeScriptedDialogs();

// For a shell that cannot show dialogs: every dialog fails with a message.
std::unique_ptr<Dialogs> makeUnavailableDialogs();

}  // namespace dalvo
