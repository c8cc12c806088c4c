#include "community/steam_ids.h"

#include <re2/re2.h>

#include <charconv>
#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"

namespace dalvo {
namespace fs = std::filesystem;

namespace {

// Steam's list of the accounts that signed in on this machine: a few KB.
constexpr std::size_t kLoginUsersLimit = 4 << 20;

const RE2& reVdfUser() {
  static const RE2 re(R"re("(\d{17})"\s*\{([^}]+)\})re");
  return re;
}
const RE2& reVdfPersona() {
  static const RE2 re(R"re("(?:PersonaName|personaname)"\s*"([^"]+)")re");
  return re;
}
const RE2& reVdfRecent() {
  static const RE2 re(R"re("(?:mostrecent|MostRecent)"\s*"(\d+)")re");
  return re;
}
const RE2& reVdfTimestamp() {
  static const RE2 re(R"re("(?:Timestamp|timestamp)"\s*"(\d+)")re");
  return re;
}

bool parseU64(std::string_view s, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::string toHex(std::uint64_t v) {
  char buf[17];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
  return std::string(buf, end);
}

// The path with redundant separators and dot elements removed.
std::string cleanPath(const std::string& p) {
  std::string out = fs::path(p).lexically_normal().string();
  while (out.size() > 1 && (out.back() == '/' || out.back() == fs::path::preferred_separator))
    out.pop_back();
  return out;
}

bool isFolder(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

SteamUser parseLoginUsersVDF(std::string_view content, const std::string& target) {
  re2::StringPiece input(content.data(), content.size());
  re2::StringPiece idText, body;
  SteamUser best;
  bool haveBest = false;
  std::uint64_t bestTimestamp = 0;
  while (RE2::FindAndConsume(&input, reVdfUser(), &idText, &body)) {
    std::uint64_t id = 0;
    if (!parseU64(std::string_view(idText.data(), idText.size()), id) || id == 0) continue;
    std::string persona;
    RE2::PartialMatch(body, reVdfPersona(), &persona);
    if (!target.empty() && target == std::string_view(idText.data(), idText.size()))
      return {id, persona};
    std::string recent, stamp;
    const bool isRecent = RE2::PartialMatch(body, reVdfRecent(), &recent) && recent == "1";
    std::uint64_t timestamp = 0;
    if (RE2::PartialMatch(body, reVdfTimestamp(), &stamp) && !parseU64(stamp, timestamp))
      timestamp = 0;
    if (isRecent || timestamp > bestTimestamp || !haveBest) {
      best = {id, persona};
      haveBest = true;
      bestTimestamp = timestamp;
    }
  }
  return best;
}

std::string getSteamPath() {
  if (auto p = platform::steamRegistryValue("HKCU", "Software\\Valve\\Steam", "SteamPath");
      p && !p->empty())
    return cleanPath(*p);
  if (auto p = platform::steamRegistryValue("HKLM", "SOFTWARE\\WOW6432Node\\Valve\\Steam",
                                            "InstallPath");
      p && !p->empty())
    return cleanPath(*p);
  for (const std::string& dir : platform::steamFallbackFolders())
    if (isFolder(dir)) return dir;
  return {};
}

SteamIdentity detectSteam() {
  SteamIdentity out;
  std::uint64_t account = 0;
  if (auto v = platform::steamRegistryValue("HKCU", "Software\\Valve\\Steam\\ActiveProcess",
                                            "ActiveUser")) {
    // A registry DWORD: anything that is not a 32-bit number counts as none.
    if (!parseU64(*v, account) || account > UINT32_MAX) account = 0;
  }
  if (account != 0) {
    const std::uint64_t id = kSteamId64Base + account;
    out.hex = toHex(id);
    out.decimal = std::to_string(id);
  }
  const std::string steam = getSteamPath();
  if (steam.empty()) return out;
  auto content = platform::readFile((fs::path(steam) / "config" / "loginusers.vdf").string(),
                                    kLoginUsersLimit);
  if (!content) return out;
  SteamUser user = parseLoginUsersVDF(*content, out.decimal);
  if (account != 0) {
    // The persona only when the file knows the logged-in account: another
    // block's name would be shown beside this account's id.
    if (user.id == kSteamId64Base + account) out.name = user.persona;
    return out;
  }
  if (user.id == 0) return out;
  return {toHex(user.id), std::to_string(user.id), user.persona};
}

}  // namespace dalvo
