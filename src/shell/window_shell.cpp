// Until the WebKitGTK window lands, a display also gets the browser shell.
#include <iostream>

#include "shell/shell.h"

namespace dalvo {

std::unique_ptr<Shell> makeWindowShell() { return makeBrowserShell(std::cout); }

}  // namespace dalvo
