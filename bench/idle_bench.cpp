// Idle-cost benchmark of the window shell: the real launcher's window under
// Xvfb (1400x900, software rendering) with a status host on loopback, left
// alone in three states, and for each the CPU of the launcher and all its
// descendants (WebKit's web and network processes) over a measuring window
// after a settle, and the total PSS of that process tree (smaps_rollup).
//
//   build/bench/idle_bench [--settle S] [--measure S] [--states LIST]
//                          LAUNCHER [LAUNCHER...]
//
// LIST is a comma-separated choice of dashboard, hidden (measured after the
// dashboard, with "shown again") and offline; all three by default.
//
// States: "gate test" (status ok, the network test of the three loopback
// gates under way), "dashboard" (the same window once the test has ended,
// nothing happening), "offline" (the status
// host answers 404: the blocking overlay with its retry button), "hidden"
// (status ok, then the window unmapped, so the page's visibility is hidden)
// and "shown again" (mapped once more, to see the page come back to life).
// Several launchers (say, an older build and the current one) are measured
// state by state in turns, so a machine busy with other work weighs on all of
// them alike; the figures are only comparable within one run.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/game_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/tls_host.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using dalvo::testing::commandOutput;
using dalvo::testing::GameServer;
using dalvo::testing::Process;
using dalvo::testing::TempDir;
using dalvo::testing::TlsHost;
using dalvo::testing::Xvfb;

namespace {

struct Sample {
  std::map<int, long long> ticks;  // pid -> utime + stime
  long long pssKiB = 0;
  std::map<std::string, long long> pssByName;
  int processes = 0;
};

// The parent of every process on the system.
std::map<int, int> parents() {
  std::map<int, int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid = 0;
    rest >> state >> ppid;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

std::vector<int> tree(int root) {
  const auto ppid = parents();
  std::vector<int> out{root};
  for (size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, parent] : ppid)
      if (parent == out[i]) out.push_back(pid);
  }
  return out;
}

long long cpuTicks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields 3..13 precede utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) rest >> field;
  rest >> utime >> stime;
  return utime + stime;
}

long long pssKiB(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::atoll(line.c_str() + 4);
  }
  return 0;
}

std::string command(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

Sample sample(int root) {
  Sample s;
  for (int pid : tree(root)) {
    const long long t = cpuTicks(pid);
    if (t < 0) continue;
    s.ticks[pid] = t;
    const long long pss = pssKiB(pid);
    s.pssKiB += pss;
    s.pssByName[command(pid)] += pss;
    ++s.processes;
  }
  return s;
}

// CPU of the tree between two samples, in percent of one core: the sum, and
// by program name.
struct Cpu {
  double total = 0;
  std::map<std::string, double> byName;
};

Cpu cpuPercent(const Sample& a, const Sample& b, double seconds) {
  Cpu out;
  const double perTick = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
  for (const auto& [pid, t] : b.ticks) {
    auto before = a.ticks.find(pid);
    const double p =
        static_cast<double>(t - (before == a.ticks.end() ? 0 : before->second)) * perTick;
    out.total += p;
    out.byName[command(pid)] += p;
  }
  return out;
}

std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a;
  f >> a;
  return a;
}

// The statistics site's server page: the figures in the page's streamed
// script chunks, with a 24-hour player series.
std::string statisticsPage() {
  const auto hour = duration_cast<milliseconds>(hours(1)).count();
  const long long end =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / hour * hour;
  std::string series;
  for (int i = 0; i < 25; ++i) {
    const std::time_t t = (end - (24 - i) * hour) / 1000;
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
    series += (i ? "," : "") + std::string(R"({"playerCount":)") +
              std::to_string(static_cast<int>(120 + 90 * std::sin(i / 4.0))) + R"(,"timestmap":")" +
              stamp + "\"}";
  }
  const std::string server = R"({"players":187,"avgPlayers":142,"maxPlayers":263,)"
                             R"("minPlayers":38,"rank":57,"playerCounts":[)" +
                             series + R"(],"resources":[]})";
  const std::string text = R"(0:["$","html",{"server":)" + server + "}]";
  nlohmann::json chunk = text;
  return "<html><body><script>self.__next_f.push([1," + chunk.dump() + "])</script></body></html>";
}

struct Options {
  int settle = 8, measure = 30, testTime = 100;
  std::set<std::string> states{"dashboard", "hidden", "offline"};
  std::vector<std::string> launchers;
};

class Bench {
 public:
  Bench(const Options& o) : o_(o), xvfb_("1400x900x24") {
    ok_.server().Get("/launcher.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"launcher":{}})", "application/json");
    });
    // The dashboard's outside hosts, all on loopback: the statistics site
    // and Discord's invite API answer from the status host.
    ok_.server().Get(R"(/server/.*)",
                     [page = statisticsPage()](const httplib::Request&, httplib::Response& res) {
                       res.set_content(page, "text/html");
                     });
    ok_.server().Get(R"(/api/v10/invites/(\w+))", [](const httplib::Request& req,
                                                     httplib::Response& res) {
      res.set_content(
          req.matches[1] == "kuldorp"
              ? R"({"approximate_member_count":18420,"approximate_presence_count":3127,"guild":{"id":"1","icon":null}})"
              : R"({"approximate_member_count":2210,"approximate_presence_count":418,"guild":{"id":"2","icon":null}})",
          "application/json");
    });
    ok_.start();
    missing_.start();  // answers 404 to everything: "offline"
    for (auto& g : gates_)
      g.serveDynamic(R"({"clients":187,"sv_maxclients":"300","hostname":"Kuldo Roleplay"})");
  }

  // The configuration: the three gates on loopback game servers (their
  // network test ends within the settle time), the statistics page and two
  // Discord invites.
  void writeConfig(const fs::path& configHome) {
    nlohmann::json gates = nlohmann::json::array();
    const char* names[][2] = {
        {"main", "Main Gate"}, {"alt", "Alternative"}, {"inter", "International"}};
    for (size_t i = 0; i < std::size(gates_); ++i)
      gates.push_back({{"id", names[i][0]},
                       {"name", names[i][1]},
                       {"host", "127.0.0.1"},
                       {"port", gates_[i].port()}});
    const nlohmann::json cfg = {
        {"gates", gates},
        {"metricsId", "kq7vxe"},
        {"autoMin", false},
        {"discords",
         {{{"name", "Kuldo Roleplay"}, {"url", "https://discord.gg/kuldorp"}},
          {{"name", "Zelmart"}, {"url", "https://discord.gg/zelmart"}}}}};
    fs::create_directories(configHome / "VodedErarerez");
    std::ofstream(configHome / "VodedErarerez" / "config.json") << cfg.dump(2);
  }

  struct Run {
    TempDir dir;
    std::unique_ptr<Process> proc;
    std::string window;
  };

  std::unique_ptr<Run> start(const std::string& launcher, bool online) {
    auto run = std::make_unique<Run>();
    const std::string home = (run->dir / "home").string(), rt = (run->dir / "run").string();
    fs::create_directories(rt);
    writeConfig(home);
    TlsHost& host = online ? ok_ : missing_;
    run->proc = std::make_unique<Process>(
        std::vector<std::string>{launcher},
        std::vector<std::string>{
            "DISPLAY=" + xvfb_.display(), "XDG_CONFIG_HOME=" + home, "XDG_RUNTIME_DIR=" + rt,
            "DALVO_STATUS_URL=" + host.url("/launcher.json"), "DALVO_CA_FILE=" + host.caFile(),
            "GSETTINGS_BACKEND=memory", "DALVO_METRICS_URL=" + host.url(""),
            "DALVO_DISCORD_API_URL=" + host.url(""), "DALVO_DISCORD_CDN_URL=" + host.url(""),
            "WAYLAND_DISPLAY", "DALVO_RESTARTING", "DALVO_DIALOG_SCRIPT"});
    if (!run->proc->waitForLine("DALVO_WINDOW_READY", seconds(120))) {
      std::fprintf(stderr, "%s: the page never reported ready\n", launcher.c_str());
      std::exit(1);
    }
    auto id = commandOutput(onDisplay("xdotool search --name '^Dalvo Launcher$'"));
    if (!id || id->empty()) {
      std::fprintf(stderr, "no launcher window (Debian package xdotool)\n");
      std::exit(1);
    }
    run->window = id->substr(0, id->find('\n'));
    return run;
  }

  void xdo(const Run& run, const std::string& verb) {
    (void)commandOutput(onDisplay("xdotool " + verb + " " + run.window));
  }

  // Settles, then measures; prints one row.
  void measure(const Run& run, const std::string& state, const std::string& launcher) {
    std::this_thread::sleep_for(seconds(o_.settle));
    const Sample a = sample(run.proc->pid());
    const auto t0 = steady_clock::now();
    std::this_thread::sleep_for(seconds(o_.measure));
    const Sample b = sample(run.proc->pid());
    const double secs = duration<double>(steady_clock::now() - t0).count();
    const Cpu cpu = cpuPercent(a, b, secs);
    std::string parts;
    for (const auto& [name, p] : cpu.byName) {
      char buf[96];
      const auto pss = b.pssByName.find(name);
      std::snprintf(buf, sizeof buf, "%s%s %.1f %% %.0f MB", parts.empty() ? "" : ", ", name.c_str(),
                    p, pss == b.pssByName.end() ? 0.0 : pss->second / 1024.0);
      parts += buf;
    }
    std::printf("%-12s %6.1f %%   %7.1f MB   load %-5s  %s  (%s)\n", state.c_str(), cpu.total,
                b.pssKiB / 1024.0, loadAverage().c_str(), launcher.c_str(), parts.c_str());
    std::fflush(stdout);
  }

  void stop(Run& run) {
    run.proc->signal(SIGTERM);
    run.proc->wait(seconds(60));
  }

  void all() {
    std::printf("settle %d s, measure %d s, Xvfb 1400x900x24 on %s\n", o_.settle, o_.measure,
                xvfb_.display().c_str());
    std::printf("%-12s %8s   %10s\n", "state", "CPU", "PSS");
    for (const auto& l : o_.launchers) {
      if (!o_.states.count("dashboard") && !o_.states.count("hidden")) break;
      auto run = start(l, true);
      const auto started = steady_clock::now();
      measure(*run, "gate test", l);
      // Three gates of 30 paced samples each: about 95 s of network test.
      std::this_thread::sleep_until(started + seconds(o_.testTime));
      measure(*run, "dashboard", l);
      if (o_.states.count("hidden")) {
        xdo(*run, "windowunmap --sync");
        measure(*run, "hidden", l);
        xdo(*run, "windowmap --sync");
        measure(*run, "shown again", l);
      }
      stop(*run);
    }
    for (const auto& l : o_.launchers) {
      if (!o_.states.count("offline")) break;
      auto run = start(l, false);
      measure(*run, "offline", l);
      stop(*run);
    }
  }

 private:
  std::string onDisplay(const std::string& command) const {
    return "DISPLAY=" + xvfb_.display() + " " + command + " 2>/dev/null";
  }

  Options o_;
  Xvfb xvfb_;
  TlsHost ok_, missing_;
  GameServer gates_[3];
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--settle" && i + 1 < argc)
      o.settle = std::atoi(argv[++i]);
    else if (a == "--measure" && i + 1 < argc)
      o.measure = std::atoi(argv[++i]);
    else if (a == "--states" && i + 1 < argc) {
      o.states.clear();
      std::istringstream list(argv[++i]);
      for (std::string s; std::getline(list, s, ',');) o.states.insert(s);
    } else
      o.launchers.push_back(fs::absolute(a).string());
  }
  if (o.launchers.empty()) {
    std::fprintf(stderr,
                 "usage: idle_bench [--settle S] [--measure S] [--states LIST] LAUNCHER...\n");
    return 2;
  }
  if (!Xvfb::available()) {
    std::fprintf(stderr, "Xvfb is not installed (Debian package xvfb)\n");
    return 2;
  }
  Bench(o).all();
  return 0;
}
