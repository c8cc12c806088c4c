// The server cache's records as the page sees them (JSON keys are the wire
// names), and where the lock message goes in each.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace dalvo {

// Which build of the server cache is current and where it comes from.
struct CacheInfo {
  bool ok = false;
  bool isZip = false;
  std::string binVersion, exeVersion, binUrl, exeUrl;
  std::int64_t size = 0;     // 0 unknown; -1 when the CDN sent no length
  std::int64_t updated = 0;  // Last-Modified in ms since the epoch
  std::string dir, fivem, target;
  bool extractUnfinished = false;  // the last extraction was cut short
  std::string error;               // omitted when empty
  // The validators of the data build as its answer carried them; the
  // download's own, never sent to the page.
  std::string etag, lastModified;
};

// A download's progress (payload of "cache:progress").
struct DLProgress {
  std::string state = "idle";  // idle, downloading, paused, done, error
  std::int64_t downloaded = 0, total = 0;
  double percent = 0, speed = 0;
  std::int64_t eta = -1;
  std::string path, message;  // message omitted when empty
};

// Payload of "cache:extract".
struct ExtractProgress {
  std::string state;  // extracting, done, error
  std::int64_t done = 0, total = 0;
  double percent = 0;
  std::string current, message;  // both omitted when empty
};

struct ExtractResult {
  bool ok = false;
  std::string msg, target;
};

struct CacheTarget {
  std::string id, name, desc, path;
  std::int64_t size = 0;
  bool exists = false, isDefault = false;
};

struct ClearCacheInfo {
  bool ok = false;
  std::string fivem;
  bool running = false;
  std::vector<CacheTarget> targets;
  std::string error;  // omitted when empty
};

struct ClearCacheResult {
  bool ok = false;
  std::int64_t freed = 0;
  std::optional<std::vector<std::string>> removed;  // null when nothing was removed
  std::string msg;
};

void to_json(nlohmann::ordered_json& j, const CacheInfo& v);
void to_json(nlohmann::ordered_json& j, const DLProgress& v);
void to_json(nlohmann::ordered_json& j, const ExtractProgress& v);
void to_json(nlohmann::ordered_json& j, const ExtractResult& v);
void to_json(nlohmann::ordered_json& j, const CacheTarget& v);
void to_json(nlohmann::ordered_json& j, const ClearCacheInfo& v);
void to_json(nlohmann::ordered_json& j, const ClearCacheResult& v);

inline void fillLocked(CacheInfo& r, const std::string& msg) {
  r = CacheInfo();
  r.error = msg;
}
inline void fillLocked(ExtractResult& r, const std::string& msg) {
  r = ExtractResult();
  r.msg = msg;
}
inline void fillLocked(ClearCacheResult& r, const std::string& msg) {
  r = ClearCacheResult();
  r.msg = msg;
}

}  // namespace dalvo
