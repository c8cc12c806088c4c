// Error box: the window module's GTK dialog when a display exists, else the
// text on standard error.
#include <cstdio>

#include "platform/platform.h"

namespace dalvo::platform {

bool hasDisplay() { return !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty(); }

void showErrorBox(const std::string& title, const std::string& text) {
  if (hasDisplay()) {
    if (auto box = guiModuleSymbol("dalvo_window_error_box")) {
      auto* show = reinterpret_cast<bool (*)(const char*, const char*)>(*box);
      if (show(title.c_str(), text.c_str())) return;
    }
  }
  std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace dalvo::platform
