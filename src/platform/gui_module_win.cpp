// The window module is GTK + WebKitGTK, which the Windows build does not
// carry: there the page is shown by Edge's app window over the browser shell
// (shell/edge_window_win.cpp), and nothing asks for the module.
#include <string>

#include "platform/platform.h"

namespace dalvo::platform {

Result<void*> guiModuleSymbol(const char* name) {
  return fail(std::string("window module: not carried by the Windows build (wanted ") + name + ")");
}

}  // namespace dalvo::platform
