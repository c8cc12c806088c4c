// The server-cache capability: which build is current (probe), its download
// (resumable background job), putting it into FiveM (zip extraction or the
// installer), deleting the archive, and cleaning FiveM's own caches.
//
// Thread-safe: operations run on the bridge's worker threads at once; the
// downloader carries its own lock, the rest holds no state (an extraction
// keeps a marker file in the data folder while it runs, so that the next
// start can tell the player one was cut short). An extraction stops early
// when the window closes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cache/download.h"
#include "cache/installer.h"
#include "cache/records.h"
#include "core/records.h"

namespace dalvo {

class App;
class FiveM;

// What the cache capability starts outside the launcher, handed over by the
// wiring; tests pass their own.
struct CachePort {
  std::function<Status(const std::string& path, const std::string& folder)> startInstaller =
      cache::startInstaller;
};

class Cache {
 public:
  // REQUIRES: app and fivem outlive this object.
  Cache(App& app, FiveM& fivem, CachePort port = {});
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  CacheInfo GetCacheInfo();
  DLProgress GetDownloadState();
  Result<std::string> PickDownloadDir();
  Status StartDownload();
  // The player's pause: only signals the job.
  void PauseDownload();
  ExtractResult ExtractCache();
  ExtractResult ExtractZipCache();
  SettingsResult DeleteCacheZip();
  ClearCacheInfo GetClearCacheInfo();
  ClearCacheResult ClearFiveMCache(const std::vector<std::string>& ids);

  // The probe of the configured source plus the local folders; never fails.
  CacheInfo fetchCacheInfo();
  // The configured download folder, else Downloads/DalvoCache in the home.
  std::string defaultDownloadDir();
  cache::Downloader& downloader() { return dl_; }

  // Parallel inflaters used by extractions (default: up to the core count).
  void setExtractThreads(int n) { extractThreads_ = n; }

 private:
  ExtractResult runZipExtract(const std::string& archive, const std::string& fivemDir);

  App& app_;
  FiveM& fivem_;
  const CachePort port_;
  int extractThreads_;
  cache::Downloader dl_;
};

}  // namespace dalvo
