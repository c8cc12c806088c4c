// The mods capability: the .rpf files in the FiveM folder's "mods" folder,
// listed, switched off and on by renaming, added by copying a chosen file,
// and deleted. Every change is refused while FiveM runs.
//
// Thread-safe: no state of its own; each call works on the folder directly,
// and two calls on one file at once find it renamed or gone and say so.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/records.h"
#include "mods/mod_files.h"

namespace dalvo {

class App;
class FiveM;

struct ModList {
  bool ok = false;
  std::string dir;  // empty when the FiveM folder is unknown
  bool running = false;
  std::vector<ModItem> items;
  std::string error;  // why ok is false; left out of the JSON when empty
};

void to_json(nlohmann::ordered_json& j, const ModList& l);

class Mods {
 public:
  // REQUIRES: app and fivem outlive this object.
  Mods(App& app, FiveM& fivem) : app_(app), fivem_(fivem) {}
  Mods(const Mods&) = delete;
  Mods& operator=(const Mods&) = delete;

  ModList GetMods();
  SettingsResult ToggleMod(const std::string& file);
  SettingsResult AddModFile();
  SettingsResult RemoveMod(const std::string& file);

 private:
  // The mods folder, or empty when the FiveM folder is unknown.
  std::string modsDir();

  App& app_;
  FiveM& fivem_;
};

}  // namespace dalvo
