// The server cache's download measured on its own, for comparison with curl
// (driven by cache_bench.sh):
//   cache_bench download URL FOLDER     the download job, resumes included
// Prints one line: seconds, bytes, throughput and the peak RSS.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "cache/download.h"
#include "cache/probe.h"
#include "peak_rss.h"

using namespace dalvo;
using dalvo::bench::peakRssKiB;
using dalvo::bench::secondsSince;

namespace {

// Runs one download and blocks until a progress report carries a state other than "downloading".
// Only "done" gives exit code 0.
int download(const std::string& url, const std::string& folder) {
  // These locals are declared outside the block because the hooks capture them by reference, so
  // they must outlive the Downloader.
  std::mutex mu;
  std::condition_variable cv;
  DLProgress last;
  bool ended = false;
  // The clock starts before the Downloader is built, so setup and any probing count towards the
  // time and the throughput.
  auto t0 = std::chrono::steady_clock::now();
  {
    cache::Downloader dl(systemClock(), cache::Downloader::Hooks{[&] {
                                                                   CacheInfo i =
                                                                       cache::probeSource(url, "");
                                                                   i.dir = folder;
                                                                   return i;
                                                                 },
                                                                 [&] { return folder; },
                                                                 [&](const DLProgress& p) {
                                                                   std::lock_guard lock(mu);
                                                                   last = p;
                                                                   // Any other state ends the wait, failures included,
                                                                   // so an unsuccessful download cannot hang the
                                                                   // benchmark.
                                                                   if (p.state != "downloading")
                                                                     ended = true;
                                                                   cv.notify_all();
                                                                 },
                                                                 nullptr});
    if (!dl.start().ok()) return 1;
    // Declared after dl, the lock is released before dl is destroyed, so a hook running during
    // that destruction can still take mu.
    std::unique_lock lock(mu);
    // The predicate covers spurious wakeups and a download that ended before the wait began.
    cv.wait(lock, [&] { return ended; });
  }
  std::printf("download %.3f s, %lld bytes, %.1f MB/s, state %s, peak RSS %ld KiB\n",
              secondsSince(t0), static_cast<long long>(last.downloaded),
              last.downloaded / secondsSince(t0) / 1e6, last.state.c_str(), peakRssKiB());
  return last.state == "done" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // argc is 4 because the program name counts beside the mode, URL and folder.
  if (mode == "download" && argc == 4) return download(argv[2], argv[3]);
  std::fprintf(stderr, "usage: see the head of cache_bench.cpp\n");
  return 2;
}
