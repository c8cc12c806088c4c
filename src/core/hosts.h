// Every outside host the launcher talks to, in one place. Addresses that tests
// and the demo must redirect are read through overridable(): the environment
// variable DALVO_<NAME>_URL wins over the built-in value.
#pragma once

#include <string>

namespace dalvo::hosts {

// The community's own domain. Its second-level "my" makes the registrable
// base three labels long, which the download trust rule relies on.
inline constexpr const char* kStatusURL = "https://launcher.kuldoroleplay.my.id/launcher.json";
inline constexpr const char* kCacheURL = "https://cdn.kuldoroleplay.my.id/DalvoCache.zip";
// The cache CDN itself; its download page's builds live under this base.
inline constexpr const char* kCdnBase = "https://cdn.kuldoroleplay.my.id";

inline constexpr const char* kGateMainHost = "main.kuldoroleplay.my.id";
inline constexpr const char* kGateAltHost = "alt.kuldoroleplay.my.id";
inline constexpr const char* kGateInterHost = "inter.kuldoroleplay.my.id";

inline constexpr const char* kDiscordInviteMain = "https://discord.gg/kuldorp";
inline constexpr const char* kDiscordInviteStore = "https://discord.gg/zelmart";
inline constexpr const char* kMetricsId = "kq7vxe";

// Recognised only, to repair configurations saved by earlier versions.
inline constexpr const char* kRetiredInviteCode = "kuldoroleplay2023";
inline constexpr const char* kRetiredCacheDomain = "kuldocache.net";
inline constexpr const char* kRetiredMetricsId = "a9p3lz";

// GitHub: the launcher's public source repository and the hosts the trust
// rule accepts for release downloads.
inline constexpr const char* kRepoPage = "https://github.com/kuldoroleplay/dalvo-launcher";
inline constexpr const char* kGitHubHost = "github.com";
inline constexpr const char* kGitHubUserContentDomain = "githubusercontent.com";

// The value of DALVO_<name>_URL when set and not empty, else fallback.
std::string overridable(const char* name, const char* fallback);

// The status document's address (DALVO_STATUS_URL overrides).
std::string statusURL();

// The cache CDN's base address without a trailing slash (DALVO_CDN_URL
// overrides; the built-in archive address then moves with it).
std::string cdnBase();

}  // namespace dalvo::hosts
