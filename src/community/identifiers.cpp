#include "community/identifiers.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "community/rpc_frame.h"
#include "community/steam_ids.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace dalvo {
namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const PlayerIdentifiers& p) {
  j = nlohmann::ordered_json{{"steamHex", p.steamHex},       {"steamHexFmt", p.steamHexFmt},
                             {"steamId64", p.steamId64},     {"steamName", p.steamName},
                             {"discordId", p.discordId},     {"discordFmt", p.discordFmt},
                             {"discordName", p.discordName}, {"ok", p.ok}};
}

namespace {

// Discord's local-storage files: LevelDB tables and logs of a few MB at most.
constexpr std::size_t kDiscordStoreFileLimit = 32 << 20;

const RE2& reDiscordJSON() {
  static const RE2 re(R"re("id":"(\d{17,20})","username":"([^"]+)")re");
  return re;
}
const RE2& reDiscordID() {
  static const RE2 re(R"re("userId":"(\d{17,20})")re");
  return re;
}

bool isDiscordId(const std::string& id) {
  return id.size() >= 17 && id.size() <= 20 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string stringAt(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

DiscordIdentity queryDiscordIPC(std::chrono::milliseconds limit) {
  auto pipe = platform::openDiscordPipe();
  if (!pipe) return {};
  platform::DiscordPipe& p = **pipe;
  p.setDeadline(std::chrono::steady_clock::now() + limit);
  auto hello = encodeRPCFrame(kOpHandshake, {{"client_id", kIdentityAppId}, {"v", 1}});
  if (!hello || !p.writeAll(*hello)) return {};
  auto reply = decodeRPCFrame([&](char* buf, size_t n) { return p.readExact(buf, n); });
  if (!reply || reply->opcode != kOpFrame) return {};
  const nlohmann::json* user = nullptr;
  if (reply->body.is_object()) {
    auto data = reply->body.find("data");
    if (data != reply->body.end() && data->is_object()) {
      auto u = data->find("user");
      if (u != data->end() && u->is_object()) user = &*u;
    }
  }
  if (!user) return {};
  DiscordIdentity out;
  out.id = stringAt(*user, "id");
  // Only a Discord snowflake is shown and copied as the player's id.
  if (!isDiscordId(out.id)) return {};
  out.name = stringAt(*user, "global_name");
  if (out.name.empty()) out.name = stringAt(*user, "username");
  return out;
}

DiscordIdentity scanDiscordLevelDB() {
  for (const std::string& client : platform::discordClientFolders()) {
    const fs::path dir = fs::path(client) / "Local Storage" / "leveldb";
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string ext = it->path().extension().string();
      if (ext == ".ldb" || ext == ".log") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    for (const fs::path& file : files) {
      auto content = platform::readFile(file.string(), kDiscordStoreFileLimit);
      if (!content) continue;
      const re2::StringPiece text(content->data(), content->size());
      DiscordIdentity found;
      if (RE2::PartialMatch(text, reDiscordJSON(), &found.id, &found.name)) return found;
      if (RE2::PartialMatch(text, reDiscordID(), &found.id)) return found;
    }
  }
  return {};
}

Identifiers::Identifiers(Clock& clock, std::function<DiscordIdentity()> scan)
    : clock_(clock), scan_(std::move(scan)) {}

DiscordIdentity Identifiers::discordIdentity() {
  DiscordIdentity viaIpc = queryDiscordIPC();
  if (!viaIpc.id.empty()) return viaIpc;
  std::lock_guard lock(scanMu_);
  const auto now = clock_.steadyNow();
  if (!scannedAt_ || now - *scannedAt_ >= kStorageScanReuse) {
    scanned_ = scan_();
    scannedAt_ = clock_.steadyNow();
  }
  return scanned_;
}

PlayerIdentifiers Identifiers::GetPlayerIdentifiers() {
  PlayerIdentifiers out;
  SteamIdentity steam = detectSteam();
  if (!steam.hex.empty()) {
    out.steamHex = steam.hex;
    out.steamHexFmt = "steam:" + steam.hex;
    out.steamId64 = steam.decimal;
    out.steamName = steam.name;
    out.ok = true;
  }
  DiscordIdentity discord = discordIdentity();
  if (!discord.id.empty()) {
    out.discordId = discord.id;
    out.discordFmt = "discord:" + discord.id;
    out.discordName = discord.name;
    out.ok = true;
  }
  return out;
}

}  // namespace dalvo
