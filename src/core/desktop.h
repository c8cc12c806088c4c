// The page's window and preference operations: the stored configuration,
// the theme and layout preferences, the window itself, and opening links and
// folders with the desktop's handlers.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/config.h"

namespace dalvo {

class App;

// GetConfig's answer: the configuration's record, plus "configNotice" (left
// out when empty) with a sentence for the player about config.json, given
// only once.
struct ConfigAnswer {
  Config config;
  std::string notice;
};

void to_json(nlohmann::ordered_json& j, const ConfigAnswer& a);

class Desktop {
 public:
  // REQUIRES: app outlives this object.
  explicit Desktop(App& app) : app_(app) {}
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  ConfigAnswer GetConfig();
  Config SaveUIPrefs(const std::string& theme, bool sidebarCollapsed, bool autoMin);
  void Minimise();
  void Quit();
  void SetHeight(int height);
  void OpenURL(const std::string& address);
  void OpenFolder(const std::string& path);

 private:
  App& app_;
};

}  // namespace dalvo
