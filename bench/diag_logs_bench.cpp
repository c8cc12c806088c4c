// Log-excerpt benchmark: the diagnostic report's reading of FiveM's logs
// (the three newest of a folder of large logs, 64 KiB tail each) against what
// a player would otherwise run, grep over the newest log for the same
// keywords and its last 14 matches.
//
//   build/bench/diag_logs_bench [MiB per log] [runs]   (default 64, 10)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/report.h"
#include "support/temp_dir.h"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void writeLog(const fs::path& p, std::size_t bytes) {
  std::ofstream out(p, std::ios::binary);
  std::size_t written = 0;
  for (long i = 0; written < bytes; ++i) {
    std::string line = i % 97 == 0
                           ? "[ 12345] [b2944_GTAProc] MainThrd/ Error: script failed in resource "
                           : "[ 12345] [b2944_GTAProc] MainThrd/ Loading streaming asset ";
    line += std::to_string(i) + "\r\n";
    out << line;
    written += line.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  dalvo::testing::TempDir dir;
  const fs::path logs = dir / "logs";
  fs::create_directories(logs);
  for (int i = 0; i < 6; ++i) {
    const fs::path p = logs / ("CitizenFX_log_" + std::to_string(i) + ".log");
    writeLog(p, mib << 20);
    fs::last_write_time(p, fs::file_time_type::clock::now() - minutes(i));
  }
  const std::string newest = (logs / "CitizenFX_log_0.log").string();
  const std::string grep = "grep -aiE 'error|crash|exception|fatal|assert|failed|disconnect' '" +
                           newest + "' | tail -n 14 > /dev/null";

  std::vector<double> ours, theirs;
  for (int r = 0; r < runs; ++r) {
    auto t0 = steady_clock::now();
    auto got = dalvo::readRecentLogs(dir.str(), dalvo::kMaxLogs);
    ours.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    if (!got.logs || got.logs->size() != 3) return 1;
    t0 = steady_clock::now();
    if (std::system(grep.c_str()) != 0) return 1;
    theirs.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  std::printf("6 logs of %zu MiB, %d runs (median)\n", mib, runs);
  std::printf("report excerpts of the 3 newest: %.2f ms\n", median(ours));
  std::printf("grep | tail over the newest one: %.2f ms\n", median(theirs));
  return 0;
}
