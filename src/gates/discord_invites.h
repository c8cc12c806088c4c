// The community's Discord servers as cards: member and online counts and the
// icon, from Discord's public invite API, cached per link for 300 s.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/config.h"

namespace dalvo {

struct DiscordInfo {
  std::string name, url;
  bool ok = false;
  long long members = 0, online = 0;
  std::string icon;
};

void to_json(nlohmann::ordered_json& j, const DiscordInfo& d);

inline constexpr std::chrono::seconds kInviteFresh{300};
inline constexpr std::chrono::seconds kDiscordTimeout{8};

// The invite code of a link: the last segment of its path without trailing
// slashes; empty when the link does not parse or has none.
std::string inviteCode(const std::string& url);

// The 64-pixel icon address of a guild: animated icons (hash "a_...") as gif.
std::string discordIconURL(const std::string& cdnBase, const std::string& guildId,
                           const std::string& iconHash);

// Thread-safe. The cache's mutex is never held across a request.
class DiscordInvites {
 public:
  explicit DiscordInvites(Clock& clock) : clock_(clock) {}

  DiscordInfo info(const std::string& name, const std::string& url);
  // One concurrent look-up per link, joined; results in the links' order.
  std::vector<DiscordInfo> all(const std::vector<DiscordLink>& links);

 private:
  struct Entry {
    DiscordInfo info;
    std::chrono::steady_clock::time_point at;
  };
  Clock& clock_;
  std::mutex discordMu_;
  std::map<std::string, Entry> discordCache_;
};

}  // namespace dalvo
