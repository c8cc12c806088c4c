// The launcher's own settings: the Config record, its built-in defaults and
// the store that loads, repairs, hands out and persists it as config.json.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace dalvo {

struct DiscordLink {
  std::string name, url;
  bool operator==(const DiscordLink&) const = default;
};

struct Setting {
  std::string key, value;
  bool operator==(const Setting&) const = default;
};

struct Gate {
  std::string id, name, host;
  int port = 0;
  bool operator==(const Gate&) const = default;
};

struct Keybind {
  std::string mapper, key, command;
  bool disabled = false;
  bool operator==(const Keybind&) const = default;
};

struct Config {
  std::vector<DiscordLink> discords;
  std::string downloadDir;
  std::string fivemDir;
  std::string cacheUrl;
  std::string metricsId;
  std::vector<Setting> fivemSettings;
  std::vector<Gate> gates;
  std::vector<Keybind> disabledBinds;
  std::string keptNick;
  std::string discordAppId;       // written only when not empty
  bool autoBoost = false;         // written only when true
  std::string theme;              // written only when not empty
  bool sidebarCollapsed = false;  // written only when true
  std::optional<bool> autoMin;    // written only when set; unset means "never saved"
  bool operator==(const Config&) const = default;
};

inline constexpr int kDefaultGamePort = 30120;

// A config.json longer than this is treated as unreadable (defaults).
inline constexpr std::size_t kConfigFileLimit = 4 << 20;

Config defaultConfig();

// Values earlier versions shipped for a FiveM client setting, replaced on load.
const std::vector<std::pair<std::string, std::vector<std::string>>>& retiredFiveMValues();

// The old two-gate default becomes the current default list; any other list stays.
std::vector<Gate> migrateGates(std::vector<Gate> saved, const std::vector<Gate>& current);

// Decodes config.json text and applies the load repairs; nothing when the
// text is malformed or holds a value of the wrong type for a known key.
std::optional<Config> parseConfigText(std::string_view text);

// parseConfigText, or the defaults when it gives nothing.
Config loadConfigText(std::string_view text);

// Where an unreadable config.json is kept before the defaults replace it.
inline constexpr std::string_view kUnreadableSuffix = ".bad";

// config.json's exact bytes: two-space indentation, field order, no trailing newline.
std::string encodeConfig(const Config& cfg);

void to_json(nlohmann::ordered_json& j, const DiscordLink& v);
void to_json(nlohmann::ordered_json& j, const Setting& v);
void to_json(nlohmann::ordered_json& j, const Gate& v);
void to_json(nlohmann::ordered_json& j, const Keybind& v);
void to_json(nlohmann::ordered_json& j, const Config& v);
// Strict decoders (see jsonread.h); found by argument-dependent lookup.
void read(const nlohmann::json& j, DiscordLink& out);
void read(const nlohmann::json& j, Setting& out);
void read(const nlohmann::json& j, Gate& out);
void read(const nlohmann::json& j, Keybind& out);
void read(const nlohmann::json& j, Config& out);

// Owns the Config and config.json. Thread-safe: every call holds the store's
// mutex, the file write included, so writes never interleave.
class ConfigStore {
 public:
  // Loads and repairs path once; never fails and never writes config.json.
  // An empty path (no private data folder) keeps the record in memory only.
  //
  // A file that cannot be decoded (a hand edit such as "port": "30120") loads
  // as the defaults, and the next change would write them over it: its bytes
  // are first kept whole as path + ".bad" (the last such file), and the
  // store holds a notice for the player saying so (takeLoadNotice).
  explicit ConfigStore(std::string path);

  Config get() const;

  // Applies change under the mutex and, unless closed, rewrites config.json.
  // Returns the record after the change. change must not call the store.
  // While an unreadable file could not be kept as ".bad", it is not
  // overwritten: the change stays in memory, as after a failed write.
  Config update(const std::function<void(Config&)>& change);

  // The sentence about an unreadable config.json, once: empty afterwards,
  // and when the file loaded (or was missing).
  std::string takeLoadNotice();

  // No further writes; get and update keep working in memory. Idempotent.
  void close();

  const std::string& path() const { return path_; }

 private:
  // Writes unreadable_ to path + ".bad"; true once it is there.
  bool keepUnreadable();

  mutable std::mutex mu_;
  const std::string path_;
  Config cfg_;
  bool closed_ = false;
  std::optional<std::string> unreadable_;  // bytes of a file not yet kept as ".bad"
  std::string notice_;
};

}  // namespace dalvo
