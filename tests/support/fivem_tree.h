// A FiveM installation in a temporary folder: the local application-data
// folder with FiveM\FiveM.app\data, and the roaming one with the CitizenFX
// settings folder; plus the environment that points the launcher at them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/env.h"
#include "support/temp_dir.h"

namespace dalvo::testing {

class FiveMTree {
 public:
  // Creates local/FiveM/FiveM.app/data and roaming/CitizenFX.
  FiveMTree();

  std::filesystem::path root() const { return dir_.path(); }
  std::string local() const;        // %LOCALAPPDATA%
  std::string roaming() const;      // %APPDATA%
  std::string install() const;      // %LOCALAPPDATA%\FiveM
  std::string app() const;          // %LOCALAPPDATA%\FiveM\FiveM.app
  std::string ini() const;          // FiveM.app\CitizenFX.ini
  std::string gtaSettings() const;  // roaming CitizenFX\gta5_settings.xml
  std::string fivemCfg() const;     // roaming CitizenFX\fivem.cfg

  // A folder under the tree's root with a data folder inside, for picks.
  std::string makeFiveMData(const std::string& relative) const;

  // "LOCALAPPDATA=..." and "APPDATA=..." for a child process.
  std::vector<std::string> env() const;

 private:
  TempDir dir_;
};

// FiveM holding one of its UI storage databases (a LevelDB folder) open, as
// its browser does while it runs: the database's lock is taken, so no one
// else can open it, and its files can still be read (copied). On Linux that
// is a LevelDB of this process holding it; on Windows the lock alone, taken
// as LevelDB takes it, since LevelDB's own Windows files would also open the
// log for no one else to read, which FiveM's browser does not.
class HeldStorage {
 public:
  explicit HeldStorage(const std::string& leveldbDir);  // throws when it cannot
  ~HeldStorage();
  HeldStorage(const HeldStorage&) = delete;
  HeldStorage& operator=(const HeldStorage&) = delete;

 private:
  struct Holder;
  std::unique_ptr<Holder> holder_;
};

// A gta5_settings.xml as the game writes it (CR LF, tab indentation), with
// the given shadow, reflection and texture quality and vertical sync values.
std::string gtaSettingsXML(const std::string& shadow = "2", const std::string& reflection = "1",
                           const std::string& texture = "2", const std::string& vsync = "1");

}  // namespace dalvo::testing
