// The player's account identifiers as FiveM servers know them (steam:<hex>,
// discord:<id>), found on this machine without any login: Steam's registry
// values and loginusers.vdf, the running Discord client over its IPC
// channel, else a text scan of the Discord clients' local storage. Nothing
// here fails: what cannot be found stays empty.
//
// Thread-safe and stateless: every call looks again.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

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

// The IPC answer when it has an id, else the scan.
DiscordIdentity detectDiscord();

class Identifiers {
 public:
  PlayerIdentifiers GetPlayerIdentifiers();
};

}  // namespace dalvo
