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
#include <string_view>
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

inline constexpr std::int64_t kFetchSmallLimit = std::int64_t(256) << 20;

// Fetches address whole into destination through destination + ".part"
// (300 s limit, at most maxBytes, cut short by stop); destination is touched
// only by the final rename.
Status fetchSmall(const std::string& address, const std::string& destination,
                  std::stop_token stop = {}, std::int64_t maxBytes = kFetchSmallLimit);

// What the version file beside a data file holds for the build info names:
// its version, and on a second line the entity tag the CDN gave it, so that a
// build replaced within the same minute is told apart.
std::string versionTag(const CacheInfo& info);
// True when the version file's text names the build info describes. A file
// written before tags were kept (the version alone) still matches.
bool versionMatches(std::string_view fileText, const CacheInfo& info);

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
  // The player's pause: signals the running job to stop (it ends "paused")
  // and forgets a status hold; does not wait.
  void pause();
  // A blocking launcher status: the running job stops (it ends "paused") and
  // starts again on releaseStatusHold(), unless the player paused it since.
  void holdForStatus();
  void releaseStatusHold();
  // The launcher is closing: the running job stops, and nothing starts one again.
  void close();
  // Runs f while no job runs, keeping new jobs from starting until it returns;
  // false, without running f, while a job runs.
  bool whileIdle(const std::function<void()>& f);
  DLProgress state();
  // Rebuilds the remembered state from the files on disk when no job runs.
  void syncLocalDownloadState(const CacheInfo& info);
  // Blocks until the current job, if any, has ended (for tests and shutdown).
  void wait();

 private:
  // One transfer's end: the file is complete, another attempt may help, or
  // none can (the CDN broke the probe's promise, the disk refused the bytes).
  struct Attempt {
    enum Outcome { kDone, kRetry, kGiveUp } outcome;
    std::string error;
  };

  // The job's thread: runs the download, again when a released status hold
  // asks for it before the job has ended, then publishes how it ended.
  void runJobs(std::stop_token token);
  Status runDownload(std::stop_token stop);
  Attempt transfer(std::stop_token stop, const std::string& path, DLProgress& rec,
                   const CacheInfo& info);
  void publish(const DLProgress& p);

  Clock& clock_;
  Hooks hooks_;

  std::mutex mu_;
  std::optional<std::stop_source> cancel_;  // present while a job runs
  bool heldByStatus_ = false;               // a status hold stopped the running job
  bool resumeWhenEnded_ = false;            // the hold was released before that job ended
  bool closed_ = false;
  DLProgress last_;
  std::thread job_;
  std::mutex joinMu_;  // orders starts and waits on job_
};

}  // namespace dalvo::cache
