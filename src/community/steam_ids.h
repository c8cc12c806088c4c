// The Steam account of this machine's player: the logged-in account from
// Steam's registry values, else the user Steam's loginusers.vdf marks as the
// most recent. Every failure only leaves the answer empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dalvo {

// SteamID64 of account id 0: every SteamID64 is this plus the 32-bit account id.
inline constexpr std::uint64_t kSteamId64Base = 76561197960265728ULL;

struct SteamUser {
  std::uint64_t id = 0;  // SteamID64; 0 when none
  std::string persona;   // may be empty
};

// Picks a user of loginusers.vdf: the block whose id equals target exactly
// (when target is not empty), else the last block marked most recent unless
// a later block has a newer timestamp, else the first block.
SteamUser parseLoginUsersVDF(std::string_view content, const std::string& target);

struct SteamIdentity {
  std::string hex;      // SteamID64 in lower-case hexadecimal; empty when not found
  std::string decimal;  // SteamID64 in decimal
  std::string name;     // persona name; may be empty
};

SteamIdentity detectSteam();

// Steam's folder: the registry's SteamPath, else InstallPath of the local
// machine, else the first fallback folder that exists; empty when none.
std::string getSteamPath();

}  // namespace dalvo
