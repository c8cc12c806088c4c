// What the application needs of whichever shell shows the page (the window
// or the loopback browser shell). Implementations are thread-safe: the
// application calls them from worker threads.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"

namespace dalvo {

struct FileFilter {
  std::string name;     // "Mod FiveM (*.rpf)"
  std::string pattern;  // "*.rpf"; several separated by ';'
};

struct DialogOptions {
  std::string title;
  std::string defaultDir;
  std::string defaultName;  // proposed file name of a save dialog
  std::vector<FileFilter> filters;
};

// Native dialogs. Each blocks until the user chooses; an empty text means the
// user cancelled. An error means no dialog could be shown.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual Result<std::string> pickFolder(const DialogOptions& opts) = 0;
  virtual Result<std::string> openFile(const DialogOptions& opts) = 0;
  virtual Result<std::string> saveFile(const DialogOptions& opts) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
  virtual void minimise() = 0;
  // Ends the shell's run; the shell then calls App::shutdown and returns.
  virtual void quit() = 0;
  virtual void setSize(int width, int height) = 0;
  virtual Dialogs& dialogs() = 0;
};

inline constexpr int kWindowWidth = 1140;
inline constexpr int kWindowHeight = 705;

}  // namespace dalvo
