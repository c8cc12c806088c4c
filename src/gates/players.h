// The live player count, asked of the game server itself: every FiveM server
// answers GET /dynamic.json on its game port.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "core/config.h"

namespace dalvo {

struct PlayerInfo {
  bool ok = false;
  int players = 0;
  int max = 0;
  std::string name;
  std::string error;
};

void to_json(nlohmann::ordered_json& j, const PlayerInfo& p);
inline void fillLocked(PlayerInfo& p, const std::string& msg) { p.error = msg; }

inline constexpr std::chrono::seconds kDynamicTimeout{6};

// The count from a dynamic.json body: clients (integer), sv_maxclients (a
// text whose leading integer is the slot count, 0 when none), hostname.
// Another JSON type for any of them makes the body unreadable.
Result<PlayerInfo> parseDynamic(std::string_view body);

Result<PlayerInfo> fetchDynamic(const Gate& gate,
                                std::chrono::milliseconds timeout = kDynamicTimeout);

}  // namespace dalvo
