// The window module is GTK + WebKitGTK, which the Windows build does not
// carry: there the page is shown by the browser shell.
#include <string>

#include "platform/platform.h"

namespace dalvo::platform {

Result<void*> guiModuleSymbol(const char* name) {
  return fail(std::string("window module: not carried by the Windows build (wanted ") + name + ")");
}

}  // namespace dalvo::platform
