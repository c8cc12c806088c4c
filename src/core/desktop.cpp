#include "core/desktop.h"

#include <filesystem>

#include "core/app.h"
#include "platform/platform.h"

namespace dalvo {
namespace {

bool isTheme(const std::string& t) {
  return t == "blue" || t == "crimson" || t == "emerald" || t == "violet";
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ConfigAnswer& a) {
  j = a.config;
  if (!a.notice.empty()) j["configNotice"] = a.notice;
}

ConfigAnswer Desktop::GetConfig() { return {app_.config().get(), app_.config().takeLoadNotice()}; }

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
  (void)platform::openAndHear(address);
}

void Desktop::OpenFolder(const std::string& path) {
  if (path.empty()) return;
  // Only an existing folder, and always as an absolute path: a link of any
  // scheme, a launcher file (.desktop) or a leading '-' must not reach the
  // desktop's opener through here.
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::is_directory(abs, ec)) return;
  (void)platform::openAndHear(abs.lexically_normal().string());
}

}  // namespace dalvo
