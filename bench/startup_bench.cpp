// Start-up benchmark: from process start to the first "launcher:status" event
// on the browser shell's event stream, with a status host on loopback; and
// the browser-shell process's peak resident memory (VmHWM).
//
//   build/bench/startup_bench [runs]   (default 20)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/launcher.h"
#include "support/tls_host.h"

using namespace std::chrono;

namespace {

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  dalvo::testing::TlsHost status;
  status.server().Get("/launcher.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"launcher":{"latest_version":"1.0.5"}})", "application/json");
  });
  status.start();

  std::vector<double> startMs;
  long worstRss = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = steady_clock::now();
    dalvo::testing::LauncherOptions opts;
    opts.statusURL = status.url("/launcher.json");
    opts.caFile = status.caFile();
    dalvo::testing::Launcher launcher(opts);
    httplib::Client events("127.0.0.1", launcher.port());
    double ms = -1;
    events.Get(("/api/events?token=" + launcher.token()).c_str(), [&](const char* data, size_t n) {
      if (std::string_view(data, n).find("event: launcher:status") == std::string_view::npos)
        return true;
      ms = duration<double, std::milli>(steady_clock::now() - t0).count();
      return false;
    });
    worstRss = std::max(worstRss, launcher.process().peakRssKiB());
    launcher.process().signal(SIGTERM);
    launcher.process().wait();
    if (ms < 0) {
      std::fprintf(stderr, "no status event\n");
      return 1;
    }
    startMs.push_back(ms);
  }
  std::printf("runs: %d\n", runs);
  std::printf("start to first launcher:status: median %.1f ms, p90 %.1f ms, max %.1f ms\n",
              percentile(startMs, 0.5), percentile(startMs, 0.9), percentile(startMs, 1.0));
  std::printf("browser shell peak RSS (VmHWM): %.1f MB (worst of all runs)\n", worstRss / 1024.0);
  return 0;
}
