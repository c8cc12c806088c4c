// The remote status document and the verdict made of it: fetching, deciding,
// comparing versions, and the trust rule for download addresses.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"

namespace dalvo {

// The verdict of one status check, as the page sees it (sha256 stays here).
struct LauncherStatus {
  std::string state;  // checking, offline, disabled, maintenance, force, update, ok
  bool blocked = false;
  std::string title;
  std::string message;
  std::string announcement;  // sent only when not empty
  std::string current;
  std::string latest;
  std::string minimum;
  std::string downloadUrl;
  bool selfUpdate = false;
  std::string sha256;  // never sent to the page
  bool operator==(const LauncherStatus&) const = default;
};

void to_json(nlohmann::ordered_json& j, const LauncherStatus& s);

// The "launcher" section of the status document.
struct LauncherSection {
  std::optional<bool> enabled;
  std::string minimumVersion;
  std::string latestVersion;
  bool forceUpdate = false;
  bool maintenance = false;
  std::string downloadURL;
  std::string sha256;
  // The Linux build, for launchers running on Linux (optional).
  std::string linuxDownloadURL;
  std::string linuxSha256;
  std::string message;
  std::string announcement;
};

LauncherStatus checkingStatus();                           // before the first check
LauncherStatus offlineStatus(const std::string& current);  // no usable document

inline constexpr std::size_t kStatusBodyLimit = 65536;
inline constexpr std::chrono::seconds kStatusDeadline{15};
inline constexpr std::chrono::seconds kStatusClientTimeout{10};

// Parses a status document body (BOM allowed, keys matched ignoring case).
Result<LauncherSection> parseStatusDocument(std::string_view body);

// Fetches and parses the document at address, with a cache-busting query of
// the current Unix time. Fails on transport errors, non-200, bad JSON or a
// missing "launcher" object.
Result<LauncherSection> fetchRemote(const std::string& address,
                                    std::chrono::system_clock::time_point now,
                                    std::stop_token stop = {});

// Which of the document's builds a launcher updates itself to: the Windows
// one (download_url / sha256) or the Linux one (linux_download_url /
// linux_sha256).
enum class UpdateBuild { kWindows, kLinux };

// The verdict for a launcher of version current that runs build. A Linux
// launcher offers the build of linux_download_url / linux_sha256, or no
// self-update without it (the manual download of download_url stays).
LauncherStatus decide(const std::string& current, const LauncherSection& section,
                      UpdateBuild build);
// The same for the build this system runs.
LauncherStatus decide(const std::string& current, const LauncherSection& section);

std::vector<long long> versionParts(std::string_view v);
int compareVersions(std::string_view a, std::string_view b);

// The trust rule for a download address (redirect: the address is a hop of a
// redirect, where GitHub's release-file host is trusted too), against the
// status document's host.
bool trustedForStatusHost(const std::string& address, bool redirect, const std::string& statusURL);
// The rule against the status host in use (hosts::statusURL()).
bool defaultTrustedURL(const std::string& address, bool redirect);

// A trust rule as the self-update and the release notes receive it from the
// wiring; tests pass their own.
using TrustRule = std::function<bool(const std::string& address, bool redirect)>;

// The trimmed address in normalised form when it parses and trusted allows
// it, else empty.
std::string safeDownloadURL(std::string_view raw, const TrustRule& trusted = defaultTrustedURL);

}  // namespace dalvo
