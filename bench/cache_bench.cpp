// The server cache's byte paths measured on their own, for comparison with
// the tools a user would otherwise reach for (driven by cache_bench.sh):
//   cache_bench download URL FOLDER     the download job, resumes included
//   cache_bench extract ZIP TARGET N    extraction with N inflaters
//   cache_bench dirsize FOLDER          dirSize
//   cache_bench mktree FOLDER FILES BYTES   a tree of compressible files
// Each prints one line: seconds, the figure it measured and the peak RSS.
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "cache/dir_size.h"
#include "cache/download.h"
#include "cache/extract.h"
#include "cache/probe.h"

using namespace dalvo;
namespace fs = std::filesystem;

namespace {

long peakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int download(const std::string& url, const std::string& folder) {
  std::mutex mu;
  std::condition_variable cv;
  DLProgress last;
  bool ended = false;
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
                                                                   if (p.state != "downloading")
                                                                     ended = true;
                                                                   cv.notify_all();
                                                                 },
                                                                 nullptr});
    if (!dl.start().ok()) return 1;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended; });
  }
  std::printf("download %.3f s, %lld bytes, %.1f MB/s, state %s, peak RSS %ld KiB\n", since(t0),
              static_cast<long long>(last.downloaded), last.downloaded / since(t0) / 1e6,
              last.state.c_str(), peakRssKiB());
  return last.state == "done" ? 0 : 1;
}

int extract(const std::string& zip, const std::string& target, int threads) {
  auto t0 = std::chrono::steady_clock::now();
  std::int64_t done = 0;
  int events = 0;
  Status s = cache::extractZipWithProgress(
      {}, zip, target,
      [&](const ExtractProgress& p) {
        done = p.done;
        ++events;
      },
      systemClock(), threads);
  std::printf("extract(%d) %.3f s, %lld bytes, %d events, %s, peak RSS %ld KiB\n", threads,
              since(t0), static_cast<long long>(done), events, s.ok() ? "ok" : s.error().c_str(),
              peakRssKiB());
  return s.ok() ? 0 : 1;
}

int dirsize(const std::string& folder) {
  auto t0 = std::chrono::steady_clock::now();
  auto n = cache::dirSize(folder);
  std::printf("dirSize %.3f s, %lld bytes, peak RSS %ld KiB\n", since(t0),
              static_cast<long long>(n), peakRssKiB());
  return 0;
}

// Text-like files that deflate to about 60 %, spread over 100 folders.
int mktree(const std::string& folder, int files, int bytes) {
  std::mt19937 rng(42);
  const char* words[] = {"prop",    "ytd", "stream", "kuldo",    "vehicle", "mlo",
                         "texture", "0x",  "lod",    "drawable", "model",   "map"};
  std::string buf;
  for (int i = 0; i < files; ++i) {
    fs::path dir = fs::path(folder) / "server-cache-priv" / ("d" + std::to_string(i % 100));
    fs::create_directories(dir);
    buf.clear();
    while (static_cast<int>(buf.size()) < bytes) {
      buf += words[rng() % 12];
      buf += std::to_string(rng() % 100000);
      buf += static_cast<char>('a' + rng() % 26);
    }
    buf.resize(static_cast<std::size_t>(bytes));
    std::ofstream(dir / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << buf;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "download" && argc == 4) return download(argv[2], argv[3]);
  if (mode == "extract" && argc == 5) return extract(argv[2], argv[3], std::stoi(argv[4]));
  if (mode == "dirsize" && argc == 3) return dirsize(argv[2]);
  if (mode == "mktree" && argc == 5) return mktree(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
  std::fprintf(stderr, "usage: see the head of cache_bench.cpp\n");
  return 2;
}
