// The gates capability: connecting FiveM to one of the community's gates,
// the gates' network test, and what the dashboard shows around them (live
// player count, population history, Discord cards, release notes).
//
// Thread-safe: operations run on the bridge's worker threads at once; each
// cache carries its own lock and the configuration store its own.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "gates/discord_invites.h"
#include "gates/metrics.h"
#include "gates/nettest.h"
#include "gates/players.h"
#include "gates/release_notes.h"
#include "gates/server_doc.h"

namespace dalvo {

class App;
class FiveM;

// Connect's answer: the same shape as every change's answer.
using ConnectResult = SettingsResult;

// The Discord cards, or none at all while the launcher is locked.
struct DiscordCards {
  std::optional<std::vector<DiscordInfo>> cards;
};
void to_json(nlohmann::ordered_json& j, const DiscordCards& c);
inline void fillLocked(DiscordCards& c, const std::string&) { c.cards.reset(); }

// What the wiring hands the gates: the hooks into other capabilities, and
// the trust rule for the release notes' links.
struct GatesHooks {
  // Sets the presence text shown while FiveM connects; may be empty.
  std::function<void(const std::string& state)> setPresence;
  // Puts the player's kept nickname in force before FiveM connects and
  // returns the note for the answer (empty when there is nothing to say). It
  // never stops the connection: its failures are only told in the note. May
  // be empty. Runs on the calling worker thread and may take file locks of
  // its own; it must not call back into Connect.
  std::function<std::string()> applyKeptNickname;
  TrustRule trustedURL = defaultTrustedURL;
};

class Gates {
 public:
  // REQUIRES: app and fivem outlive this object.
  Gates(App& app, FiveM& fivem, GatesHooks hooks = {});
  Gates(const Gates&) = delete;
  Gates& operator=(const Gates&) = delete;

  ConnectResult Connect(const std::string& gateId);
  // Takes 30 s or more; emits net:progress after every cycle.
  NetResult TestGate(const std::string& gateId);
  PlayerInfo GetPlayers();
  Metrics GetMetrics();
  DiscordCards GetDiscords();
  // Not locked: the update overlay asks for it while a forced update blocks.
  ReleaseNotes GetReleaseNotes(const std::string& version);

 private:
  std::optional<Gate> findGate(const std::string& id);

  App& app_;
  FiveM& fivem_;
  std::function<void(const std::string& state)> setPresence_;
  std::function<std::string()> applyKeptNickname_;
  MetricsCache metrics_;
  DiscordInvites invites_;
  ReleaseNotesCache notes_;
};

}  // namespace dalvo
