#include "platform/platform.h"
#include "shell/shell.h"

namespace dalvo {

Result<std::unique_ptr<Shell>> loadWindowShell() {
  auto create = platform::guiModuleSymbol("dalvo_window_shell_create");
  if (!create) return fail(create.error());
  return std::unique_ptr<Shell>(reinterpret_cast<Shell* (*)()>(*create)());
}

}  // namespace dalvo
