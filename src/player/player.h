// The player's own settings: key bindings in fivem.cfg (global ones, with
// switched-off ones kept in the configuration, and the server's resource
// bindings), their bundle file, and the nickname in fivem.cfg and in FiveM's
// UI storage, with the kept nickname Connect installs.
//
// Thread-safe: operations run on the bridge's worker threads at once; the
// configuration store has its own lock and the resource list its own mutex.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/config.h"
#include "core/records.h"
#include "player/keybinds.h"
#include "player/nick_store.h"

namespace dalvo {

class App;
class FiveM;

struct KeybindList {
  bool ok = false;
  std::vector<Keybind> items;
  std::string path;
  bool exists = false;
  bool running = false;
  std::string error;  // sent only when not empty
};

struct DalvoKeybindList {
  bool ok = false;
  std::vector<DalvoBind> items;
  bool running = false;
  std::string error;  // sent only when not empty
};

struct ImportKeybindsResult {
  bool ok = false;
  bool cancelled = false;  // sent only when true
  std::optional<std::vector<Keybind>> global;
  std::optional<std::vector<DalvoBind>> server;
  std::string msg;
};

struct NicknameInfo {
  bool ok = false;
  std::string value;
  std::string source;
  std::string path;
  std::string cfgValue;
  bool exists = false;
  bool running = false;
  std::string kept;
  std::string error;  // sent only when not empty
};

void to_json(nlohmann::ordered_json& j, const KeybindList& v);
void to_json(nlohmann::ordered_json& j, const DalvoKeybindList& v);
void to_json(nlohmann::ordered_json& j, const ImportKeybindsResult& v);
void to_json(nlohmann::ordered_json& j, const NicknameInfo& v);
inline void fillLocked(ImportKeybindsResult& r, const std::string& msg) {
  r = {false, false, {}, {}, msg};
}

// The server's resource list is not known without a reader of it.
Result<std::vector<std::string>> noResourceList(const std::string& metricsId);

// What the player capability asks of the world outside, handed over by the
// wiring; tests pass their own.
struct PlayerPort {
  // The server's resource names for a metrics id (the 5metrics server
  // document's list). The statistics page's reader lives with the gates: the
  // wiring hands it over; the default answers an error.
  std::function<Result<std::vector<std::string>>(const std::string& metricsId)> resFetch =
      noResourceList;
  // The read-back after a nickname write into FiveM's storage.
  std::function<OverrideRead(const std::string& folder)> verifyOverride = readOverrideFromDir;
};

class Player {
 public:
  // REQUIRES: app and fivem outlive this object.
  Player(App& app, FiveM& fivem, PlayerPort port = {})
      : app_(app), fivem_(fivem), port_(std::move(port)) {}
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  KeybindList GetKeybinds();
  SettingsResult SaveKeybinds(const std::vector<Keybind>& items);
  DalvoKeybindList GetDalvoKeybinds();
  SettingsResult SaveDalvoKeybinds(const std::vector<DalvoBind>& items);
  SettingsResult ExportKeybinds(const std::vector<Keybind>& global,
                                const std::vector<DalvoBind>& server);
  ImportKeybindsResult ImportKeybinds();
  NicknameInfo GetNickname();
  SettingsResult SetNickname(const std::string& name);
  SettingsResult KeepNickname(const std::string& name);
  SettingsResult RemoveKeptNickname();

  // Connect's step after the client settings: installs the kept nickname
  // when either store holds something else. A note for Connect's message,
  // empty when there is nothing to say.
  std::string applyKeptNickname();

  // How long a fetched resource list is reused.
  static constexpr std::chrono::seconds kResTTL{600};

 private:
  KeybindList cfgKeybinds();
  // The server's resource names, lower-cased: cached for kResTTL, a stale
  // copy when a refresh fails.
  Result<std::set<std::string>> serverResources();
  SettingsResult writeNickname(const std::string& name);

  App& app_;
  FiveM& fivem_;
  const PlayerPort port_;

  std::mutex resMu_;  // held across the fetch, so concurrent callers wait for one
  std::optional<std::set<std::string>> resSet_;
  std::chrono::steady_clock::time_point resAt_;
};

}  // namespace dalvo
