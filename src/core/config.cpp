#include "core/config.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/jsonread.h"
#include "base/textutil.h"
#include "core/hosts.h"
#include "platform/files.h"

namespace dalvo {
namespace {

using OJson = nlohmann::ordered_json;

template <class T>
OJson list(const std::vector<T>& items) {
  OJson arr = OJson::array();
  for (const T& item : items) arr.push_back(item);
  return arr;
}

void repair(Config& cfg, const Config& defaults) {
  if (cfg.discords.empty()) cfg.discords = defaults.discords;
  for (DiscordLink& link : cfg.discords) {
    if (link.url.find(hosts::kRetiredInviteCode) != std::string::npos)
      link.url = defaults.discords.front().url;
  }
  if (cfg.cacheUrl.empty() || cfg.cacheUrl.find(hosts::kRetiredCacheDomain) != std::string::npos)
    cfg.cacheUrl = defaults.cacheUrl;
  if (cfg.metricsId.empty() || cfg.metricsId == hosts::kRetiredMetricsId)
    cfg.metricsId = defaults.metricsId;

  if (cfg.fivemSettings.empty()) {
    cfg.fivemSettings = defaults.fivemSettings;
  } else {
    for (Setting& s : cfg.fivemSettings) {
      for (const auto& [key, retired] : retiredFiveMValues()) {
        if (s.key != key || std::find(retired.begin(), retired.end(), s.value) == retired.end())
          continue;
        auto def = std::find_if(defaults.fivemSettings.begin(), defaults.fivemSettings.end(),
                                [&](const Setting& d) { return d.key == s.key; });
        if (def != defaults.fivemSettings.end()) s.value = def->value;
      }
    }
  }

  if (cfg.gates.empty()) {
    cfg.gates = defaults.gates;
  } else {
    cfg.gates = migrateGates(std::move(cfg.gates), defaults.gates);
    for (Gate& g : cfg.gates) {
      if (g.port <= 0) g.port = kDefaultGamePort;
    }
  }
}

}  // namespace

Config defaultConfig() {
  Config c;
  c.discords = {{"Kuldo Roleplay", hosts::kDiscordInviteMain},
                {"Zelmart", hosts::kDiscordInviteStore}};
  c.cacheUrl = hosts::kCacheURL;
  c.metricsId = hosts::kMetricsId;
  c.fivemSettings = {
      {"PoolSizesIncrease",
       R"({"AnimStore":20480,"CMoveObject":75,"FragmentStore":14000,"OcclusionInteriorInfo":20,)"
       R"("OcclusionPathNode":5000,"OcclusionPortalEntity":750,"OcclusionPortalInfo":750,)"
       R"("PortalInst":225,"ScaleformStore":200,"StaticBounds":5000,"TxdStore":26000})"},
      {"DefaultBuild", "3889"},
      {"SavedBuildNumber", "2612"},
  };
  c.gates = {{"main", "Main Gate", hosts::kGateMainHost, kDefaultGamePort},
             {"alt", "Alternative", hosts::kGateAltHost, kDefaultGamePort},
             {"inter", "International", hosts::kGateInterHost, kDefaultGamePort}};
  return c;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& retiredFiveMValues() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kRetired = {
      {"DefaultBuild", {"3258"}}};
  return kRetired;
}

std::vector<Gate> migrateGates(std::vector<Gate> saved, const std::vector<Gate>& current) {
  if (saved.size() == 2 && current.size() >= 2 && saved[0].id == "main" &&
      text::equalFold(saved[0].host, current[0].host) && saved[1].id == "inter" &&
      text::equalFold(saved[1].host, current[1].host)) {
    return current;
  }
  return saved;
}

std::optional<Config> parseConfigText(std::string_view text) {
  Config cfg;
  if (!json::decode(text, cfg).ok()) return std::nullopt;
  repair(cfg, defaultConfig());
  return cfg;
}

Config loadConfigText(std::string_view text) {
  return parseConfigText(text).value_or(defaultConfig());
}

void to_json(OJson& j, const DiscordLink& v) { j = OJson{{"name", v.name}, {"url", v.url}}; }
void to_json(OJson& j, const Setting& v) { j = OJson{{"key", v.key}, {"value", v.value}}; }
void to_json(OJson& j, const Gate& v) {
  j = OJson{{"id", v.id}, {"name", v.name}, {"host", v.host}, {"port", v.port}};
}
void to_json(OJson& j, const Keybind& v) {
  j = OJson{{"mapper", v.mapper}, {"key", v.key}, {"command", v.command}, {"disabled", v.disabled}};
}

void to_json(OJson& j, const Config& c) {
  j = OJson::object();
  j["discords"] = list(c.discords);
  j["downloadDir"] = c.downloadDir;
  j["fivemDir"] = c.fivemDir;
  j["cacheUrl"] = c.cacheUrl;
  j["metricsId"] = c.metricsId;
  j["fivemSettings"] = list(c.fivemSettings);
  j["gates"] = list(c.gates);
  j["disabledBinds"] = list(c.disabledBinds);
  j["keptNick"] = c.keptNick;
  if (!c.discordAppId.empty()) j["discordAppId"] = c.discordAppId;
  if (c.autoBoost) j["autoBoost"] = true;
  if (!c.theme.empty()) j["theme"] = c.theme;
  if (c.sidebarCollapsed) j["sidebarCollapsed"] = true;
  if (c.autoMin) j["autoMin"] = *c.autoMin;
}

void read(const json::Json& j, DiscordLink& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "name", out.name);
  json::readField(j, "url", out.url);
}

void read(const json::Json& j, Setting& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "key", out.key);
  json::readField(j, "value", out.value);
}

void read(const json::Json& j, Gate& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "id", out.id);
  json::readField(j, "name", out.name);
  json::readField(j, "host", out.host);
  json::readField(j, "port", out.port);
}

void read(const json::Json& j, Keybind& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "mapper", out.mapper);
  json::readField(j, "key", out.key);
  json::readField(j, "command", out.command);
  json::readField(j, "disabled", out.disabled);
}

void read(const json::Json& j, Config& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "discords", out.discords);
  json::readField(j, "downloadDir", out.downloadDir);
  json::readField(j, "fivemDir", out.fivemDir);
  json::readField(j, "cacheUrl", out.cacheUrl);
  json::readField(j, "metricsId", out.metricsId);
  json::readField(j, "fivemSettings", out.fivemSettings);
  json::readField(j, "gates", out.gates);
  json::readField(j, "disabledBinds", out.disabledBinds);
  json::readField(j, "keptNick", out.keptNick);
  json::readField(j, "discordAppId", out.discordAppId);
  json::readField(j, "autoBoost", out.autoBoost);
  json::readField(j, "theme", out.theme);
  json::readField(j, "sidebarCollapsed", out.sidebarCollapsed);
  json::readField(j, "autoMin", out.autoMin);
}

std::string encodeConfig(const Config& cfg) { return json::dump(OJson(cfg), 2); }

ConfigStore::ConfigStore(std::string path) : path_(std::move(path)), cfg_(defaultConfig()) {
  // Only a regular file of sane size is read: a FIFO would block the start and
  // a link to a device could be read forever.
  auto text = platform::readFile(path_, kConfigFileLimit);
  if (!text) return;
  if (auto cfg = parseConfigText(*text)) {
    cfg_ = std::move(*cfg);
    return;
  }
  unreadable_ = std::move(*text);
  const std::string bad = path_ + std::string(kUnreadableSuffix);
  const std::string lost =
      "config.json tidak bisa dibaca (isinya rusak atau ada nilai yang "
      "salah), jadi pengaturan bawaan yang dipakai. ";
  if (keepUnreadable())
    notice_ = lost + "Isi lamanya disimpan di " + bad + ".";
  else
    notice_ = lost + "Isi lamanya gagal disalin ke " + bad +
              ", jadi config.json tidak ditimpa dan perubahan hanya berlaku sampai launcher "
              "ditutup.";
}

bool ConfigStore::keepUnreadable() {
  // Written whole beside its name and renamed over it: the copy is never half
  // there, and an older ".bad" stays until the new one is complete.
  if (!unreadable_) return true;
  if (!platform::replaceFile(path_ + std::string(kUnreadableSuffix), *unreadable_, 0600).ok())
    return false;
  unreadable_.reset();
  return true;
}

Config ConfigStore::get() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

Config ConfigStore::update(const std::function<void(Config&)>& change) {
  std::lock_guard lock(mu_);
  change(cfg_);
  if (!closed_ && !path_.empty() && keepUnreadable()) {
    // A failed write is not the caller's concern: the in-memory record stays
    // authoritative until the process ends. The temporary file keeps the old
    // config.json whole if the write is cut short. The store's mutex already
    // orders every read -> change -> write of the file.
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(path_).parent_path();
    std::filesystem::create_directories(dir, ec);
    (void)platform::replaceFile(path_, encodeConfig(cfg_));
  }
  return cfg_;
}

std::string ConfigStore::takeLoadNotice() {
  std::lock_guard lock(mu_);
  return std::exchange(notice_, std::string());
}

void ConfigStore::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

}  // namespace dalvo
