// The GTK + WebKitGTK window under Xvfb: the real launcher as a player starts
// it, and the window shell in this process serving a probe page of its own
// that exercises the page's host object.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/app.h"
#include "core/bridge.h"
#include "core/desktop.h"
#include "shell/window/window_shell.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/tls_host.h"
#include "support/xvfb.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::commandOutput;
using testing::Process;
using testing::TempDir;
using testing::Xvfb;

// One display per test process: GTK, once started, stays on it.
Xvfb& sharedDisplay() {
  static Xvfb xvfb;
  return xvfb;
}

std::string onDisplay(const std::string& command) {
  return "export DISPLAY=" + sharedDisplay().display() + "; " + command + " 2>/dev/null";
}

// Ids of the windows titled exactly "Dalvo Launcher".
std::vector<std::string> launcherWindows() {
  std::vector<std::string> ids;
  auto out = commandOutput(onDisplay("xdotool search --name '^Dalvo Launcher$'"));
  if (!out) return ids;
  std::istringstream lines(*out);
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
};

// Where X has the window, from xwininfo; all -1 when it cannot tell.
Geometry geometry(const std::string& id) {
  Geometry g;
  auto info = commandOutput(onDisplay("xwininfo -id " + id));
  if (!info) return g;
  const std::pair<const char*, int*> fields[] = {{"Absolute upper-left X:", &g.x},
                                                 {"Absolute upper-left Y:", &g.y},
                                                 {"Width:", &g.width},
                                                 {"Height:", &g.height}};
  for (auto [label, out] : fields) {
    if (size_t at = info->find(label); at != std::string::npos)
      *out = std::atoi(info->c_str() + at + std::strlen(label));
  }
  return g;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Xvfb::available()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_FALSE(sharedDisplay().display().empty());
  }
};

// ---- The real launcher ---------------------------------------------------

class LauncherWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    status_.server().Get("/launcher.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"launcher":{}})", "application/json");
    });
    status_.start();
  }

  // A player's start: a display, folders of its own, the local status host.
  std::vector<std::string> env() {
    const std::string runtime = (dir_ / "run").string();
    fs::create_directories(runtime);
    std::vector<std::string> e{"DISPLAY=" + sharedDisplay().display(),
                               "XDG_CONFIG_HOME=" + home(),
                               "XDG_RUNTIME_DIR=" + runtime,
                               "DALVO_STATUS_URL=" + status_.url("/launcher.json"),
                               "DALVO_CA_FILE=" + status_.caFile(),
                               "GSETTINGS_BACKEND=memory",
                               "WAYLAND_DISPLAY",
                               "DALVO_RESTARTING",
                               "DALVO_DIALOG_SCRIPT"};
    // Under AddressSanitizer, the leak scan at exit crashes in its own
    // tracer while it walks the web engine's threads ("Tracer caught signal
    // 11"), which is no finding about our code; the window's process keeps
    // every other check. The same code runs leak-checked in the browser
    // shell's tests.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      e.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
    return e;
  }
  // The executable alone in a folder of its own, as a player has it: it
  // carries its window, no module file beside it.
  std::unique_ptr<Process> start() {
    const fs::path exe = dir_ / "app" / "dalvo-launcher";
    if (!fs::exists(exe)) {
      fs::create_directories(exe.parent_path());
      fs::copy_file(DALVO_LAUNCHER_PATH, exe);
    }
    return std::make_unique<Process>(std::vector<std::string>{exe.string()}, env());
  }
  std::string home() const { return (dir_ / "home").string(); }
  fs::path webviewDir() const { return fs::path(home()) / "VodedErarerez" / "webview"; }

  TempDir dir_;
  testing::TlsHost status_;
};

TEST_F(LauncherWindow, ShowsTheFramelessFixedWindowAndEndsCleanlyOnSigterm) {
  auto launcher = start();
  ASSERT_TRUE(launcher->waitForLine("DALVO_WINDOW_READY", 120s)) << "the page never reported ready";

  auto ids = launcherWindows();
  ASSERT_EQ(ids.size(), 1u);
  const Geometry g = geometry(ids[0]);
  ASSERT_GE(g.x, 0) << "xwininfo failed (Debian package x11-utils)";
  EXPECT_EQ(g.width, 1140);
  EXPECT_EQ(g.height, 705);
  auto props = commandOutput(onDisplay("xprop -id " + ids[0]));
  ASSERT_TRUE(props);
  EXPECT_TRUE(contains(*props, "_NET_WM_NAME(UTF8_STRING) = \"Dalvo Launcher\"")) << *props;
  // Motif hints: the decorations field is set (flag 0x2) and empty.
  EXPECT_TRUE(contains(*props, "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0")) << *props;
  EXPECT_TRUE(contains(*props, "minimum size: 1140 by 705")) << *props;
  EXPECT_TRUE(contains(*props, "maximum size: 1140 by 705")) << *props;
  EXPECT_TRUE(contains(*props, "_NET_WM_ICON(CARDINAL)")) << *props;
  EXPECT_TRUE(fs::is_directory(webviewDir())) << "web-view data is kept elsewhere";

  // The page's first frame may lag its ready signal: wait until the window
  // shows more than one colour. The picture is kept for people to look at.
  const fs::path shot =
      fs::path(DALVO_LAUNCHER_PATH).parent_path() / "test-artifacts" / "window.png";
  fs::create_directories(shot.parent_path());
  std::optional<std::string> colours;
  for (int i = 0; i < 60 && (!colours || *colours == "1"); ++i) {
    if (i > 0) std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(commandOutput(onDisplay("import -window " + ids[0] + " '" + shot.string() + "'")))
        << "import failed (Debian package imagemagick)";
    colours = commandOutput("identify -format %k '" + shot.string() + "'");
  }
  EXPECT_NE(colours.value_or("1"), "1") << "the web view never painted: " << shot;

  launcher->signal(SIGTERM);
  EXPECT_EQ(launcher->wait(60s), 0);
  EXPECT_FALSE(fs::exists(webviewDir()));
  EXPECT_TRUE(launcherWindows().empty());
}

TEST_F(LauncherWindow, SecondStartBringsTheFirstWindowToTheFrontAndEnds) {
  auto first = start();
  ASSERT_TRUE(first->waitForLine("DALVO_WINDOW_READY", 120s));
  auto ids = launcherWindows();
  ASSERT_EQ(ids.size(), 1u);
  // Without a window manager the X input focus shows the request: park it
  // on the root window, then expect the first window to take it.
  ASSERT_TRUE(commandOutput(
      onDisplay("xdotool windowfocus $(xwininfo -root | awk '/Window id/ {print $4}')")))
      << "xdotool failed (Debian package xdotool)";

  auto second = start();
  EXPECT_EQ(second->wait(20s), 0);
  EXPECT_FALSE(second->readLine(100ms)) << "the second start printed something";
  EXPECT_EQ(launcherWindows(), ids) << "no second window";
  EXPECT_FALSE(first->wait(0ms)) << "the first instance ended";
  std::optional<std::string> focus;
  for (int i = 0; i < 50 && focus != ids[0] + "\n"; ++i) {
    std::this_thread::sleep_for(100ms);
    focus = commandOutput(onDisplay("xdotool getwindowfocus"));
  }
  EXPECT_EQ(focus, ids[0] + "\n");

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(60s), 0);
}

TEST_F(LauncherWindow, ADisplayThatCannotBeOpenedFallsBackToTheBrowserShell) {
  auto e = env();
  e.push_back("DISPLAY=:59999");  // no server there
  Process launcher({"/bin/sh", "-c", "exec \"$0\" 2>&1", DALVO_LAUNCHER_PATH}, e);
  auto error = launcher.waitForLine("Error: ", 30s);
  ASSERT_TRUE(error) << "no error line";
  EXPECT_EQ(*error, "window shell: cannot open the display");
  EXPECT_TRUE(launcher.waitForLine("DALVO_UI_URL=http://127.0.0.1:", 30s));
  launcher.signal(SIGTERM);
  EXPECT_EQ(launcher.wait(30s), 0);
}

// ---- The window shell with a probe page ------------------------------------

// What the probe page's calls did, filled in on the calls' threads.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::vector<std::thread::id> threads;
  std::string report;
  std::optional<Result<std::string>> picked;
  bool armed = false;
  bool pressed = false;
  int resizedTo = -1;

  void ranHere() {
    std::lock_guard lock(mu);
    threads.push_back(std::this_thread::get_id());
  }
};

constexpr char kProbeIndex[] = R"(<!doctype html><meta charset="utf-8">
<script type="module" src="js/probe.js"></script>)";

constexpr char kTwice[] = "export const twice = (n) => 2 * n;";

// Every answer the host object gives, reported back as one JSON text.
constexpr char kProbeCalls[] = R"JS(
import { twice } from './twice.js';
const host = window.dalvoHost;
const settled = (p) => p.then((v) => ({ resolved: v }), (e) => ({ rejected: e, type: typeof e }));
const out = { kind: host.kind, module: twice(21), ready: host.ready instanceof Promise };
out.echo = await settled(host.App.Echo('quote " backslash \\ sep \u2028 é', 7));
out.fail = await settled(host.App.Fail());
out.badArgs = await settled(host.App.Echo('one argument'));
out.unknown = typeof host.App.Nope;
const event = new Promise((resolve) => host.on('probe:event', resolve));
await host.App.Emit();
out.event = await event;
// Wait returns only once Release has run: calls must not queue behind each other.
out.concurrent = await Promise.all([host.App.Wait(), host.App.Release()]);
localStorage.setItem('dalvo.probe', 'kept');
await host.App.Report(JSON.stringify(out));
host.pageReady();
await host.App.Quit();
)JS";

// Asks for a move drag on every left press, as the launcher's title bar does.
constexpr char kProbeWindow[] = R"JS(
const host = window.dalvoHost;
document.addEventListener('mousedown', (e) => {
  if (e.button === 0) {
    host.beginDrag();
    host.App.Pressed();  // after the drag request, on the same channel
  }
});
await host.App.Resize();
await host.App.Arm();
)JS";

constexpr char kProbePick[] = R"JS(
window.dalvoHost.App.Pick();
)JS";

constexpr char kProbeSave[] = R"JS(
await window.dalvoHost.App.Save();
await window.dalvoHost.App.Quit();
)JS";

class ShellWithProbePage : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    setEnv("DISPLAY", sharedDisplay().display());
    setEnv("XDG_CONFIG_HOME", (dir_ / "home").string());
    // The status check fails at once (nothing listens there) and stays local.
    setEnv("DALVO_STATUS_URL", "https://127.0.0.1:1/launcher.json");
    setEnv("DALVO_DIALOG_SCRIPT", std::nullopt);
    // The file chooser saves its settings; keep them out of the user's dconf.
    setEnv("GSETTINGS_BACKEND", "memory");
    app_ = std::make_unique<App>(AppOptions{(dir_ / "config.json").string()});
    desktop_ = std::make_unique<Desktop>(*app_);
    registerProbeOperations();
  }

  void TearDown() override {
    for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

  // Sets (or, with nothing, removes) a variable of this process until TearDown.
  void setEnv(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    savedEnv_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  // A window serving the probe page with script as js/probe.js.
  void makeShell(const std::string& script) {
    script_ = script;
    assets_ = {{"index.html", kProbeIndex, "text/html"},
               {"js/probe.js", script_, "text/javascript"},
               {"js/twice.js", kTwice, "text/javascript"}};
    shell_ = makeWindowShell([this](std::string_view path) -> const Asset* {
      for (const Asset& a : assets_) {
        if (a.path == path) return &a;
      }
      return nullptr;
    });
  }

  // Runs the window on this thread (GTK's) until it ends; a watchdog closes a
  // window that hangs, so a fault fails the test instead of stalling it.
  void runWindow() {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, 90s, [&] { return ended; })) {
        ADD_FAILURE() << "the window did not end by itself";
        shell_->requestQuit();
      }
    });
    EXPECT_TRUE(shell_->run(*app_, bridge_).ok());
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_all();
    watchdog.join();
  }

  void registerProbeOperations() {
    bridge_.add("Echo", std::function<nlohmann::ordered_json(std::string, int)>(
                            [this](std::string text, int n) -> nlohmann::ordered_json {
                              probe_.ranHere();
                              return {{"text", text}, {"n", n}};
                            }));
    bridge_.add("Fail", std::function<Status()>([this]() -> Status {
                  probe_.ranHere();
                  return fail("Gagal: \"uji\"");
                }));
    bridge_.add("Emit", std::function<void()>([this] {
                  app_->emit("probe:event", {{"n", 1}, {"text", "</script>"}});
                }));
    bridge_.add("Wait", std::function<bool()>([this] {
                  probe_.ranHere();
                  std::unique_lock lock(probe_.mu);
                  return probe_.cv.wait_for(lock, 30s, [&] { return probe_.released; });
                }));
    bridge_.add("Release", std::function<void()>([this] {
                  std::lock_guard lock(probe_.mu);
                  probe_.released = true;
                  probe_.cv.notify_all();
                }));
    bridge_.add("Report", std::function<void(std::string)>([this](std::string json) {
                  std::lock_guard lock(probe_.mu);
                  probe_.report = json;
                }));
    bridge_.add("Pick", std::function<void()>([this] {
                  DialogOptions opts;
                  opts.title = "Probe folder";
                  auto answer = app_->dialogs()->pickFolder(opts);
                  std::lock_guard lock(probe_.mu);
                  probe_.picked = std::move(answer);
                }));
    bridge_.add("Save", std::function<void()>([this] {
                  DialogOptions opts;
                  opts.title = "Probe save";
                  opts.defaultDir = dir_.str();
                  opts.defaultName = "dalvo-keybinds.json";
                  opts.filters = {{"Keybind Dalvo (*.json)", "*.json"}};
                  auto answer = app_->dialogs()->saveFile(opts);
                  std::lock_guard lock(probe_.mu);
                  probe_.picked = std::move(answer);
                  probe_.cv.notify_all();
                }));
    bridge_.add("Quit", std::function<void()>([this] { desktop_->Quit(); }));
    bridge_.add("Resize", std::function<void()>([this] {
                  desktop_->SetHeight(500);
                  Geometry g;
                  for (int i = 0; i < 300 && g.height != 500; ++i) {
                    std::this_thread::sleep_for(100ms);
                    auto ids = launcherWindows();
                    if (!ids.empty()) g = geometry(ids[0]);
                  }
                  std::lock_guard lock(probe_.mu);
                  probe_.resizedTo = g.width * 10000 + g.height;
                }));
    bridge_.add("Arm", std::function<void()>([this] {
                  std::lock_guard lock(probe_.mu);
                  probe_.armed = true;
                  probe_.cv.notify_all();
                }));
    bridge_.add("Pressed", std::function<void()>([this] {
                  std::lock_guard lock(probe_.mu);
                  probe_.pressed = true;
                  probe_.cv.notify_all();
                }));
  }

  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Desktop> desktop_;
  Bridge bridge_;
  std::string script_;
  std::vector<Asset> assets_;
  std::unique_ptr<Shell> shell_;
  Probe probe_;
};

TEST_F(ShellWithProbePage, CallsSettleTheirPromisesOffTheGtkThreadAndEventsArrive) {
  makeShell(kProbeCalls);
  runWindow();
  ASSERT_FALSE(probe_.report.empty()) << "the probe page never reported";
  const auto got = nlohmann::json::parse(probe_.report);
  const auto want = nlohmann::json::parse(R"({
    "kind": "window", "module": 42, "ready": true,
    "echo": {"resolved": {"text": "quote \" backslash \\ sep \u2028 é", "n": 7}},
    "fail": {"rejected": "Gagal: \"uji\"", "type": "string"},
    "badArgs": {"rejected": "expected 2 arguments", "type": "string"},
    "unknown": "undefined",
    "event": {"n": 1, "text": "</script>"},
    "concurrent": [true, null]
  })");
  EXPECT_EQ(got, want) << got.dump(2);
  for (std::thread::id t : probe_.threads) EXPECT_NE(t, std::this_thread::get_id());

  // The page's local storage went to the launcher's web-view folder.
  bool stored = false;
  const fs::path webview = dir_ / "home" / "VodedErarerez" / "webview";
  for (const auto& e : fs::recursive_directory_iterator(webview)) {
    stored = stored || contains(e.path().filename().string(), "localstorage");
  }
  EXPECT_TRUE(stored) << "no local storage under " << webview;
}

TEST_F(ShellWithProbePage, QuitWhileAFolderChooserIsOpenAnswersItCancelled) {
  makeShell(kProbePick);
  std::atomic<bool> chooserSeen = false;
  std::thread closer([&] {
    for (int i = 0; i < 600 && !chooserSeen; ++i) {
      std::this_thread::sleep_for(100ms);
      chooserSeen = commandOutput(onDisplay("xdotool search --name '^Probe folder$'")).has_value();
    }
    shell_->requestQuit();
  });
  runWindow();
  closer.join();
  EXPECT_TRUE(chooserSeen) << "no folder chooser appeared";
  ASSERT_TRUE(probe_.picked.has_value()) << "the dialog call never returned";
  ASSERT_TRUE(probe_.picked->ok()) << probe_.picked->error();
  EXPECT_EQ(probe_.picked->value(), "");
}

TEST_F(ShellWithProbePage, SaveChooserProposesTheNameInTheGivenFolder) {
  makeShell(kProbeSave);
  std::thread user([&] {
    // Return accepts the proposed name, as a user would; pressed again until
    // the chooser has taken it (it may not listen yet when it first shows).
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::unique_lock lock(probe_.mu);
    while (!probe_.picked && std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      (void)commandOutput(
          onDisplay("xdotool search --name '^Probe save$' windowfocus --sync key Return"));
      lock.lock();
      probe_.cv.wait_for(lock, 200ms, [&] { return probe_.picked.has_value(); });
    }
  });
  runWindow();
  user.join();
  ASSERT_TRUE(probe_.picked.has_value()) << "the dialog call never returned";
  ASSERT_TRUE(probe_.picked->ok()) << probe_.picked->error();
  EXPECT_EQ(probe_.picked->value(), (dir_ / "dalvo-keybinds.json").string());
}

TEST_F(ShellWithProbePage, SetHeightResizesAndAPressInThePageDragsTheWindow) {
  makeShell(kProbeWindow);
  Geometry before, after;
  std::thread driver([&] {
    {
      std::unique_lock lock(probe_.mu);
      probe_.cv.wait_for(lock, 60s, [&] { return probe_.armed; });
    }
    auto ids = launcherWindows();
    if (ids.size() == 1) {
      before = geometry(ids[0]);
      // Without a window manager GTK moves the window itself while the
      // button stays down: press, wait for the page's drag request, then
      // move the pointer until the window follows.
      (void)commandOutput(
          onDisplay("xdotool mousemove --window " + ids[0] + " 300 200 mousedown 1"));
      bool pressed = false;
      {
        std::unique_lock lock(probe_.mu);
        pressed = probe_.cv.wait_for(lock, 60s, [&] { return probe_.pressed; });
      }
      after = before;
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      if (pressed) (void)commandOutput(onDisplay("xdotool mousemove_relative 60 40"));
      while (pressed && (after.x <= before.x || after.y <= before.y) &&
             std::chrono::steady_clock::now() < deadline) {
        (void)commandOutput(onDisplay("xdotool mousemove_relative 1 1"));
        std::this_thread::sleep_for(100ms);
        after = geometry(ids[0]);
      }
      (void)commandOutput(onDisplay("xdotool mouseup 1"));
    }
    shell_->requestQuit();
  });
  runWindow();
  driver.join();
  EXPECT_EQ(probe_.resizedTo, 1140 * 10000 + 500) << "width * 10000 + height after SetHeight(500)";
  ASSERT_GE(before.x, 0) << "the window was not found";
  // With the pointer, right and down; by how much depends on which motion
  // events GTK had seen when the window was measured.
  EXPECT_GT(after.x, before.x);
  EXPECT_GT(after.y, before.y);
}

}  // namespace
}  // namespace dalvo
