// The server-cache download: one background job at a time that fetches the
// current build into a fixed file of the download folder, resumes it with
// ranged requests (also across restarts, guarded by a version file beside
// it), retries dropped connections, and reports progress as DLProgress.
//
// Thread-safe. mu_ guards the job's stop source and the last progress; it is
// never held across network or disk work except in syncLocalDownloadState.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/result.h"
#include "cache/records.h"

namespace dalvo::cache {

inline constexpr const char* kZipFile = "DalvoCache.zip";
inline constexpr const char* kBinFile = "DalvoCache-1.bin";
inline constexpr const char* kExeFile = "DalvoCache.exe";
inline constexpr int kRetries = 8;

// The data file of a build in folder, and its version file.
std::string dataFilePath(const std::string& folder, bool isZip);
std::string versionFilePath(const std::string& dataFile);

// The home folder's Downloads/DalvoCache; relative when no home is known.
std::string fallbackDownloadDir();

// Fetches address whole into destination through destination + ".part"
// (300 s limit); destination is touched only by the final rename.
Status fetchSmall(const std::string& address, const std::string& destination);

class Downloader {
 public:
  struct Hooks {
    std::function<CacheInfo()> probe;             // a fresh probe of the current build
    std::function<std::string()> downloadDir;     // the folder the files go to
    std::function<void(const DLProgress&)> emit;  // hands a progress to the page
    // Free bytes for the folder (replaceable in tests).
    std::function<Result<std::uint64_t>(const std::string&)> freeSpace;
  };

  // REQUIRES: clock outlives this object.
  Downloader(Clock& clock, Hooks hooks);
  // Pauses a running job and waits for it to end.
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Starts the job; "download sedang berjalan" while one runs.
  Status start();
  // Signals the running job to stop (it ends "paused"); does not wait.
  void pause();
  DLProgress state();
  // Rebuilds the remembered state from the files on disk when no job runs.
  void syncLocalDownloadState(const CacheInfo& info);
  // Blocks until the current job, if any, has ended (for tests and shutdown).
  void wait();

 private:
  Status runDownload(std::stop_token stop);
  Result<std::int64_t> transfer(std::stop_token stop, const std::string& path, DLProgress& rec,
                                const CacheInfo& info);
  void publish(const DLProgress& p);

  Clock& clock_;
  Hooks hooks_;

  std::mutex mu_;
  std::optional<std::stop_source> cancel_;
  DLProgress last_;
  std::thread job_;
  std::mutex joinMu_;  // orders starts and waits on job_
};

}  // namespace dalvo::cache
