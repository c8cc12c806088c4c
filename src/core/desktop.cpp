#include "core/desktop.h"

#include "core/app.h"
#include "platform/platform.h"

namespace dalvo {
namespace {

bool isTheme(const std::string& t) {
  return t == "blue" || t == "crimson" || t == "emerald" || t == "violet";
}

}  // namespace

Config Desktop::GetConfig() { return app_.config().get(); }

Config Desktop::SaveUIPrefs(const std::string& theme, bool sidebarCollapsed, bool autoMin) {
  const std::string stored = isTheme(theme) ? theme : "blue";
  return app_.config().update([&](Config& c) {
    c.theme = stored;
    c.sidebarCollapsed = sidebarCollapsed;
    c.autoMin = autoMin;
  });
}

void Desktop::Minimise() {
  app_.withHost([](Host& h) { h.minimise(); });
}

void Desktop::Quit() {
  app_.withHost([](Host& h) { h.quit(); });
}

void Desktop::SetHeight(int height) {
  app_.withHost([height](Host& h) { h.setSize(kWindowWidth, height); });
}

void Desktop::OpenURL(const std::string& address) {
  if (address.rfind("https://", 0) != 0) return;
  (void)platform::openWithDefault(address);
}

void Desktop::OpenFolder(const std::string& path) {
  if (path.empty()) return;
  (void)platform::openWithDefault(path);
}

}  // namespace dalvo
