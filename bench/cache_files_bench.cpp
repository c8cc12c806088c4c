// The server cache's file work measured on its own, for comparison with
// bsdtar and du (driven by cache_bench.sh):
//   cache_files_bench extract ZIP TARGET N    extraction with N inflaters
//   cache_files_bench dirsize FOLDER          dirSize
//   cache_files_bench mktree FOLDER FILES BYTES   a tree of compressible files
// Each prints one line: seconds, the figure it measured and the peak RSS.
// It is linked with only the libraries this work uses, so the peak RSS is
// the extraction's own memory and not the pages of the launcher's network
// and TLS libraries.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "cache/dir_size.h"
#include "cache/extract.h"
#include "peak_rss.h"

using namespace dalvo;
using dalvo::bench::peakRssKiB;
using dalvo::bench::secondsSince;
namespace fs = std::filesystem;

namespace {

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
              secondsSince(t0), static_cast<long long>(done), events,
              s.ok() ? "ok" : s.error().c_str(), peakRssKiB());
  return s.ok() ? 0 : 1;
}

int dirsize(const std::string& folder) {
  auto t0 = std::chrono::steady_clock::now();
  auto n = cache::dirSize(folder);
  std::printf("dirSize %.3f s, %lld bytes, peak RSS %ld KiB\n", secondsSince(t0),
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
  if (mode == "extract" && argc == 5) return extract(argv[2], argv[3], std::stoi(argv[4]));
  if (mode == "dirsize" && argc == 3) return dirsize(argv[2]);
  if (mode == "mktree" && argc == 5) return mktree(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
  std::fprintf(stderr, "usage: see the head of cache_files_bench.cpp\n");
  return 2;
}
