// The page's window and preference operations: the stored configuration,
// the theme and layout preferences, the window itself, and opening links and
// folders with the desktop's handlers.
#pragma once

#include <string>

#include "core/config.h"

namespace dalvo {

class App;

class Desktop {
 public:
  // REQUIRES: app outlives this object.
  explicit Desktop(App& app) : app_(app) {}
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  Config GetConfig();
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
