// Gate benchmarks.
//
//   build/bench/gates_bench metrics [runs]   (default 10)
//     A realistic 8 MiB statistics page (thousands of flight pieces, the
//     server object split across several, 1,440 history points) served on
//     loopback over HTTPS. Reports curl's fetch time for the page, the page's
//     parse time, GetMetrics through the real launcher, and the launcher's
//     peak memory growth over that call.
//
//   build/bench/gates_bench nettest
//     One full network test against a loopback gate: the spacing of the
//     cycles' starts, and the median TCP connect time beside the median of
//     python's socket.create_connection for the same address in the same run.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gates/nettest.h"
#include "gates/server_doc.h"
#include "support/game_server.h"
#include "support/launcher.h"
#include "support/tls_host.h"

using namespace std::chrono;

namespace {

// CPU time of this thread in ms: on a shared, busy machine wall time mostly
// measures the wait for a core.
double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string push(const std::string& text) {
  return "<script>self.__next_f.push([1," + nlohmann::json(text).dump() + "])</script>\n";
}

// About 8 MiB: component payloads full of escaped JSON around a server object
// that is split across six pieces.
std::string realisticPage() {
  nlohmann::json server = {
      {"players", 187}, {"avgPlayers", 120}, {"maxPlayers", 300}, {"minPlayers", 20}, {"rank", 42}};
  auto& counts = server["playerCounts"] = nlohmann::json::array();
  const long long start = 1797415200;
  for (int i = 0; i < 1440; ++i) {
    char ts[40];
    time_t t = start + i * 60;
    std::strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
    counts.push_back({{"playerCount", 100 + (i * 7) % 150}, {"timestmap", ts}});
  }
  auto& res = server["resources"] = nlohmann::json::array();
  for (int i = 0; i < 900; ++i) res.push_back("dalvo_resource_" + std::to_string(i));
  const std::string object = "1:[\"$\",\"div\",{\"server\":" + server.dump() + "}]\n";

  std::string filler;
  for (int i = 0; i < 40; ++i)
    filler += R"({"id":)" + std::to_string(i) +
              R"(,"className":"card \"x\"","children":["a\\b",{"k":"v"}]},)";
  std::string page = "<!DOCTYPE html><html><head><title>5metrics</title></head><body>\n";
  size_t pieces = 0;
  while (page.size() < (8u << 20) - object.size() * 2 - 4096) {
    page += push("2:I[" + std::to_string(pieces++) + "," + filler + "]\n");
    if (pieces == 2000) {
      const size_t part = object.size() / 6 + 1;
      for (size_t at = 0; at < object.size(); at += part) page += push(object.substr(at, part));
    }
  }
  page += "</body></html>";
  std::fprintf(stderr, "page: %zu bytes, %zu filler pieces\n", page.size(), pieces);
  return page;
}

int metricsBench(int runs) {
  const std::string page = realisticPage();
  dalvo::testing::TlsHost host;
  host.server().Get(R"(/server/(.*))", [&](const httplib::Request&, httplib::Response& res) {
    // Uncompressed for both clients: the server here would brotli 8 MiB per request.
    res.set_content(page, "application/octet-stream");
  });
  host.server().Get("/launcher.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"launcher":{}})", "application/json");
  });
  host.start();
  const std::string url = host.url("/server/kq7vxe");

  std::vector<double> curlMs, parseMs, parseCpuMs, joinMs;
  for (int i = 0; i < runs; ++i) {
    const std::string cmd =
        "curl -s -o /dev/null --cacert '" + host.caFile() + "' -w '%{time_total}' '" + url + "'";
    FILE* p = popen(cmd.c_str(), "r");
    double s = 0;
    if (!p || std::fscanf(p, "%lf", &s) != 1) return 1;
    pclose(p);
    curlMs.push_back(s * 1000);

    const double tj = cpuMs();
    const std::string joined = dalvo::joinFlightPieces(page);
    joinMs.push_back(cpuMs() - tj);
    const auto t0 = steady_clock::now();
    const double c0 = cpuMs();
    auto doc = dalvo::parseServerPage(page);
    parseCpuMs.push_back(cpuMs() - c0);
    parseMs.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    if (!doc || doc->playerCounts.size() != 1440) {
      std::fprintf(stderr, "parse failed\n");
      return 1;
    }
  }

  std::vector<double> callMs, growthKiB;
  for (int i = 0; i < std::max(1, runs / 3); ++i) {
    dalvo::testing::LauncherOptions opts;
    opts.statusURL = host.url("/launcher.json");
    opts.caFile = host.caFile();
    opts.env = {"DALVO_METRICS_URL=" + host.url("")};
    dalvo::testing::Launcher launcher(opts);
    for (int w = 0; w < 200 && launcher.result("GetStatus").value("state", "") != "ok"; ++w)
      std::this_thread::sleep_for(milliseconds(20));
    const long before = launcher.process().peakRssKiB();
    const auto t0 = steady_clock::now();
    auto m = launcher.result("GetMetrics");
    callMs.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    growthKiB.push_back(double(launcher.process().peakRssKiB() - before));
    if (!m.value("ok", false)) {
      std::fprintf(stderr, "GetMetrics failed: %s\n", m.dump().c_str());
      return 1;
    }
    launcher.process().signal(SIGTERM);
    launcher.process().wait();
  }
  const double pageMiB = page.size() / 1048576.0;
  std::printf("page %.2f MiB\n", pageMiB);
  std::printf("curl fetch      median %.2f ms\n", median(curlMs));
  std::printf("parse           median %.2f ms (%.1f %% of curl)\n", median(parseMs),
              100 * median(parseMs) / median(curlMs));
  std::printf("parse CPU time  median %.2f ms (%.1f %% of curl), joining the pieces %.2f ms\n",
              median(parseCpuMs), 100 * median(parseCpuMs) / median(curlMs), median(joinMs));
  std::printf("GetMetrics call median %.2f ms (launcher, fetch included)\n", median(callMs));
  std::printf("peak RSS growth median %.1f MiB (%.2f x page)\n", median(growthKiB) / 1024,
              median(growthKiB) / 1024 / pageMiB);
  return 0;
}

int nettestBench() {
  dalvo::testing::GameServer server;
  std::vector<steady_clock::time_point> starts;
  std::vector<double> tcp;
  // Each event comes right after its cycle's two probes: its time less the
  // probes' duration is when the cycle started.
  dalvo::NetResult r =
      dalvo::runNetTest(dalvo::Gate{"bench", "Bench", "127.0.0.1", server.port()},
                        dalvo::systemClock(), [&](const nlohmann::ordered_json& p) {
                          starts.push_back(steady_clock::now());
                          tcp.push_back(p["ms"].get<double>());
                        });
  std::vector<double> gaps;
  for (size_t i = 1; i < starts.size(); ++i)
    gaps.push_back(duration<double, std::milli>(starts[i] - starts[i - 1]).count());
  const std::string py =
      "python3 -c \"import socket,time,statistics\nts=[]\nfor i in range(30):\n"
      " s=time.perf_counter(); c=socket.create_connection(('127.0.0.1'," +
      std::to_string(server.port()) +
      "),2); ts.append((time.perf_counter()-s)*1000); c.close(); time.sleep(0.05)\n"
      "print(statistics.median(ts))\"";
  FILE* p = popen(py.c_str(), "r");
  double pyMedian = -1;
  if (!p || std::fscanf(p, "%lf", &pyMedian) != 1) return 1;
  pclose(p);
  std::printf("cycles %zu, ok %d, rating %s\n", starts.size(), r.recv, r.rating.c_str());
  std::printf("cycle spacing   min %.2f ms, max %.2f ms (target 1000 +- 10)\n",
              *std::min_element(gaps.begin(), gaps.end()),
              *std::max_element(gaps.begin(), gaps.end()));
  std::printf(
      "TCP median      %.3f ms (launcher) vs %.3f ms (python create_connection), diff %.3f ms\n",
      median(tcp), pyMedian, median(tcp) - pyMedian);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "metrics";
  if (mode == "metrics") return metricsBench(argc > 2 ? std::atoi(argv[2]) : 10);
  if (mode == "nettest") return nettestBench();
  std::fprintf(stderr, "usage: gates_bench metrics [runs] | nettest\n");
  return 2;
}
