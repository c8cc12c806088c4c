// The outside services the gates' dashboard reads, each overridable through
// DALVO_<NAME>_URL for tests and the demo (see core/hosts.h).
#pragma once

#include <string>

#include "core/hosts.h"

namespace dalvo::gatehosts {

inline constexpr const char* kMetricsSite = "https://5metrics.dev";
inline constexpr const char* kDiscordAPI = "https://discord.com";
inline constexpr const char* kDiscordCDN = "https://cdn.discordapp.com";
inline constexpr const char* kReleasesAPI =
    "https://api.github.com/repos/kuldoroleplay/dalvo-launcher/releases";

inline std::string metricsURL() { return hosts::overridable("METRICS", kMetricsSite); }
inline std::string discordApiURL() { return hosts::overridable("DISCORD_API", kDiscordAPI); }
inline std::string discordCdnURL() { return hosts::overridable("DISCORD_CDN", kDiscordCDN); }
inline std::string releasesURL() { return hosts::overridable("RELEASES", kReleasesAPI); }

}  // namespace dalvo::gatehosts
