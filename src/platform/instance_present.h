// The bring-forward request that each system's single-instance listener
// (instance_linux.cpp, instance_win.cpp) receives from a second start.
#pragma once

namespace dalvo::platform {

// Runs the handler given to setPresentHandler, if any, on the calling thread.
void presentWindow();

}  // namespace dalvo::platform
