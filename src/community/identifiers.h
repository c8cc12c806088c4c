// The player's account identifiers as FiveM servers know them (steam:<hex>,
// discord:<id>), found on this machine without any login: Steam's registry
// values and loginusers.vdf, the running Discord client over its IPC
// channel, else a text scan of the Discord clients' local storage. Nothing
// here fails: what cannot be found stays empty.
//
// Thread-safe. Every call looks again, except at the Discord clients' local
// storage: that scan reads every storage file whole, so its answer is reused
// for a minute (the page asks every few seconds while an id is missing).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/clock.h"

namespace dalvo {

struct PlayerIdentifiers {
  std::string steamHex, steamHexFmt, steamId64, steamName;
  std::string discordId, discordFmt, discordName;
  bool ok = false;  // at least one id was found
};

void to_json(nlohmann::ordered_json& j, const PlayerIdentifiers& p);

struct DiscordIdentity {
  std::string id;    // 17 to 20 digits; empty when not found
  std::string name;  // display name, else user name; may be empty
};

// The application id the identity handshake presents; only the handshake's
// answer (the logged-in user) is used.
inline constexpr const char* kIdentityAppId = "118945173541856460";
inline constexpr std::chrono::milliseconds kIdentityDeadline{500};

// Asks the running Discord client who is logged in (one handshake on its own
// pipe, bounded by limit). Empty on any failure.
DiscordIdentity queryDiscordIPC(std::chrono::milliseconds limit = kIdentityDeadline);

// Searches the Discord clients' local-storage files (.ldb and .log, in name
// order) as text for a stored user record. Empty when nothing matches.
DiscordIdentity scanDiscordLevelDB();

inline constexpr std::chrono::seconds kStorageScanReuse{60};

class Identifiers {
 public:
  // scan: the local-storage scan (tests pass their own); clock dates its answers.
  explicit Identifiers(Clock& clock = systemClock(),
                       std::function<DiscordIdentity()> scan = scanDiscordLevelDB);

  PlayerIdentifiers GetPlayerIdentifiers();

 private:
  // The IPC answer when it has an id, else the scan's answer, reused while
  // younger than kStorageScanReuse.
  DiscordIdentity discordIdentity();

  Clock& clock_;
  const std::function<DiscordIdentity()> scan_;
  // Held for a whole scan: callers arriving meanwhile wait and share its
  // answer instead of each reading the files again.
  std::mutex scanMu_;
  std::optional<std::chrono::steady_clock::time_point> scannedAt_;
  DiscordIdentity scanned_;
};

}  // namespace dalvo
