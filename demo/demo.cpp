#include "demo/demo.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "demo/cache_archive.h"
#include "demo/certificate.h"
#include "demo/community_hosts.h"
#include "demo/control_page.h"
#include "demo/discord_peer.h"
#include "demo/fivem_tree.h"
#include "demo/folder.h"
#include "demo/game_server.h"
#include "demo/launcher_setup.h"
#include "demo/state.h"
#include "demo/steam_files.h"
#include "demo/system.h"
#include "platform/platform.h"

namespace dalvo::demo {
namespace {

namespace fs = std::filesystem;

// The gates: two near ones and a far one that is slower and loses answers.
const std::vector<GateProfile>& gateProfiles() {
  static const std::vector<GateProfile> kGates = {
      {"main", "Main Gate", 8, 6, 0, 180},
      {"alt", "Alternative", 20, 12, 0, 95},
      {"inter", "International", 120, 70, 12, 40},
  };
  return kGates;
}

std::uint64_t knob(const char* name, std::uint64_t fallback) {
  const std::string v = platform::env(name);
  if (v.empty()) return fallback;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
  return (end && *end == '\0') ? n : fallback;
}

// Ends the launcher when the demo is asked to end, also when the request
// comes before the launcher runs.
struct ChildSignals {
  std::mutex mu;
  int pid = 0;
  bool requested = false;
};

ChildSignals& childSignals() {
  static ChildSignals s;
  return s;
}

// The X authority file the window needs once HOME points elsewhere.
std::string xAuthority() {
  std::string v = platform::env("XAUTHORITY");
  if (!v.empty()) return v;
  const std::string home = platform::env("HOME");
  if (home.empty()) return {};
  std::error_code ec;
  const std::string guess = home + "/.Xauthority";
  return fs::exists(guess, ec) ? guess : std::string();
}

// The Wayland socket as an absolute path: the launcher's runtime folder is
// the demo's, where the compositor's socket is not.
std::string waylandSocket() {
  const std::string display = platform::env("WAYLAND_DISPLAY");
  if (display.empty() || display.front() == '/') return display;
  const std::string runtime = platform::env("XDG_RUNTIME_DIR");
  return runtime.empty() ? std::string() : runtime + "/" + display;
}

// The launcher the demo runs: the one built and installed beside it.
std::string launcherPath() {
  return (fs::path(platform::executablePath()).parent_path() / "dalvo-launcher").string();
}

// Everything the demo serves, stopped in reverse order when it goes.
struct Services {
  explicit Services(DemoState& st) : state(st), discord(st), control(st) {}
  DemoState& state;
  CommunityHosts hosts;
  std::vector<std::unique_ptr<GameServer>> gates;
  DiscordPeer discord;
  ControlPage control;
};

int supervise(const DemoFolder& folder, int argc, char** argv) {
  DemoState state(folder);
  auto fails = [](const std::string& what, const Status& s) {
    std::cerr << "Error: demo: " << what << ": " << s.error() << std::endl;
    return 1;
  };
  if (Status s = folder.create(); !s.ok()) return fails("folder", s);
  if (Status s = makeCertificate(folder.certFile(), folder.keyFile()); !s.ok())
    return fails("certificate", s);
  if (Status s = state.setVerdict("ok"); !s.ok()) return fails("verdict", s);

  const std::uint64_t archiveBytes = knob("DALVO_DEMO_CACHE_MB", 300) << 20;
  const int entries = static_cast<int>(std::clamp<std::uint64_t>(archiveBytes >> 20, 4, 600));
  std::cerr << "Demo: menyiapkan arsip cache " << (archiveBytes >> 20) << " MB..." << std::endl;
  if (Status s = writeCacheArchive(folder.archive(), archiveBytes, entries); !s.ok())
    return fails("cache archive", s);

  Services services(state);
  if (Status s = services.hosts.start(state, knob("DALVO_DEMO_CACHE_KBPS", 6144) << 10); !s.ok())
    return fails("https", s);
  std::vector<Gate> gates;
  for (const GateProfile& p : gateProfiles()) {
    auto server = std::make_unique<GameServer>(p, state);
    if (Status s = server->start(); !s.ok()) return fails("gate", s);
    gates.push_back({p.id, p.name, "127.0.0.1", server->port()});
    services.gates.push_back(std::move(server));
  }
  if (Status s = services.discord.start(); !s.ok()) return fails("discord", s);
  if (Status s = services.control.start(); !s.ok()) return fails("control page", s);

  if (Status s = writeFiveMTree(folder); !s.ok()) return fails("FiveM tree", s);
  if (Status s = writeSteamFiles(folder); !s.ok()) return fails("Steam files", s);
  if (Status s = writeLauncherConfig(folder, gates); !s.ok()) return fails("config", s);
  if (Status s = writeLinkRecorder(folder); !s.ok()) return fails("opener", s);

  std::cout << "DALVO_DEMO_DIR=" << folder.root << "\n"
            << "DALVO_DEMO_URL=" << services.control.url() << std::endl;
  std::cerr << "Demo: panel demo di " << services.control.url() << std::endl;

  std::vector<std::string> args = {launcherPath()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const auto env = launcherEnvironment(folder, {services.hosts.base()},
                                       {platform::env("PATH"), xAuthority(), waylandSocket()});
  ChildSignals& sig = childSignals();
  {
    std::lock_guard lock(sig.mu);
    if (sig.requested) return 0;
    auto pid = startAttachedChild(args, env);
    if (!pid) return fails("launcher", fail(pid.error()));
    sig.pid = *pid;
  }
  const int code = waitForChild(sig.pid);
  {
    std::lock_guard lock(sig.mu);
    sig.pid = 0;
  }
  return code;
}

}  // namespace

int run(int argc, char** argv) {
  platform::onTerminationRequest([] {
    ChildSignals& sig = childSignals();
    std::lock_guard lock(sig.mu);
    sig.requested = true;
    askChildToEnd(sig.pid);
  });
  auto root = platform::makePrivateTempFolder("dalvo-demo-");
  if (!root) {
    std::cerr << "Error: demo: " << root.error() << std::endl;
    return 1;
  }
  const DemoFolder folder{*root};
  int code = 1;
  try {
    code = supervise(folder, argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "Error: demo: " << e.what() << std::endl;
  }
  std::error_code ec;
  fs::remove_all(folder.root, ec);
  if (ec) std::cerr << "Error: demo: remove " << folder.root << ": " << ec.message() << std::endl;
  return code;
}

}  // namespace dalvo::demo
