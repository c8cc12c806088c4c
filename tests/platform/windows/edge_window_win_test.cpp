// The launcher's window on Windows: the real launcher starting a stand-in for
// msedge.exe, registered for this user under App Paths as Edge is. The
// stand-in records its switches and what the launch address answered, shows
// a window titled as the page, and ends on WM_CLOSE.
#include <windows.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf16_win.h"
#include "scratch_dir.h"
#include "shell/edge_window.h"
#include "support/launcher.h"
#include "support/process.h"
#include "support/tls_host.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::win::narrow;
using platform::win::widen;
using testing::Process;
using testing::ScratchDir;
using testing::TlsHost;

constexpr wchar_t kAppPaths[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

class EdgeWindowThroughTheLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring standIn =
        (fs::path(widen(DALVO_PROGRAMS_DIR)) / L"edge_stand_in.exe").make_preferred().wstring();
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kAppPaths, nullptr, REG_SZ, standIn.c_str(),
                              static_cast<DWORD>((standIn.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    status_.server().Get("/launcher.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"launcher":{}})", "application/json");
    });
    status_.start();
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kAppPaths); }

  std::vector<std::string> env(std::vector<std::string> more = {}) {
    auto e = testing::launcherEnv(home(), dir_ / "run", status_.url("/launcher.json"),
                                  TlsHost::certificate().first);
    e.push_back("DALVO_EDGE_RECORD=" + record());
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  std::unique_ptr<Process> start(std::vector<std::string> more = {}) {
    return std::make_unique<Process>(std::vector<std::string>{DALVO_LAUNCHER_PATH}, env(more));
  }

  std::string home() { return dir_ / "home"; }
  std::string record() { return dir_ / "edge.txt"; }

  std::vector<std::vector<std::string>> records() {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(fs::path(widen(record())));
    for (std::string line; std::getline(in, line);) out.push_back(split(line));
    return out;
  }
  // Waits (up to 20 s) for a record whose fields begin with want.
  bool waitFor(const std::vector<std::string>& want, size_t after = 0) {
    for (int i = 0; i < 400; ++i) {
      auto r = records();
      for (size_t k = after; k < r.size(); ++k) {
        if (r[k].size() >= want.size() &&
            std::equal(want.begin(), want.end(), r[k].begin(),
                       [](const std::string& w, const std::string& f) { return w == "*" || w == f; }))
          return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::vector<std::string> args() {
    std::vector<std::string> out;
    for (auto& r : records())
      if (r.size() == 2 && r[0] == "arg") out.push_back(r[1]);
    return out;
  }
  std::optional<std::string> field(const std::string& kind, size_t i) {
    for (auto& r : records())
      if (r[0] == kind && r.size() > i) return r[i];
    return std::nullopt;
  }
  // The page's address: port and token, from where the launch code led.
  int port() {
    for (auto& a : args())
      if (a.rfind("--app=http://127.0.0.1:", 0) == 0) return std::stoi(a.substr(23));
    return 0;
  }
  std::string token() {
    auto loc = field("launch", 2);
    return loc ? loc->substr(loc->find("token=") + 6) : "";
  }
  int call(const std::string& op, const std::string& args = "[]") {
    httplib::Client c("127.0.0.1", port());
    auto res = c.Post(("/api/call/" + op).c_str(), {{"X-Dalvo-Token", token()}}, args,
                      "application/json");
    return res ? res->status : 0;
  }
  size_t recordCount() { return records().size(); }
  std::string dump() {
    std::string out;
    for (auto& r : records()) {
      for (auto& f : r) out += f + " ";
      out += "\n";
    }
    return out;
  }

  HWND standInWindow() { return FindWindowW(L"EdgeStandIn", L"Dalvo Launcher"); }

  ScratchDir dir_;
  TlsHost status_;
};

TEST_F(EdgeWindowThroughTheLauncher, StartsEdgeWithALaunchCodeAndItsOwnProfile) {
  auto launcher = start();
  ASSERT_TRUE(waitFor({"window"})) << "the stand-in showed no window";

  const auto a = args();
  const std::string profile =
      narrow((fs::path(widen(home())) / L"VodedErarerez" / L"webview").make_preferred().wstring());
  for (const std::string& want :
       {"--user-data-dir=" + profile, std::string("--window-size=1140,705"),
        std::string("--no-first-run"), std::string("--no-default-browser-check"),
        std::string("--disable-sync"), std::string("--disable-background-mode")})
    EXPECT_NE(std::find(a.begin(), a.end(), want), a.end()) << want;
  ASSERT_NE(port(), 0);
  std::string app;
  for (auto& s : a)
    if (s.rfind("--app=", 0) == 0) app = s;
  EXPECT_NE(app.find("/launch?code="), std::string::npos) << app;

  // The code was traded once for the tokened page; the token itself was on
  // no command line, and the code's second use is refused.
  EXPECT_EQ(field("launch", 1), "303");
  const std::string t = token();
  ASSERT_GE(t.size(), 32u);
  for (auto& s : a) EXPECT_EQ(s.find(t), std::string::npos) << s;
  EXPECT_EQ(field("page", 1), "200");
  EXPECT_EQ(field("again", 1), "403");

  EXPECT_EQ(call("Quit"), 200);
  EXPECT_TRUE(waitFor({"close"}));
  EXPECT_EQ(launcher->wait(15s), 0);
}

TEST_F(EdgeWindowThroughTheLauncher, ThePageAndASecondStartActOnEdgesWindow) {
  auto launcher = start();
  ASSERT_TRUE(waitFor({"window"}));
  ASSERT_NE(standInWindow(), nullptr);

  size_t mark = recordCount();
  EXPECT_EQ(call("Minimise"), 200);
  EXPECT_TRUE(waitFor({"minimised"}, mark));

  // A second start ends at once and brings the window back.
  mark = recordCount();
  auto second = start();
  EXPECT_EQ(second->wait(20s), 0);
  EXPECT_TRUE(waitFor({"size"}, mark)) << "not restored";
  EXPECT_FALSE(IsIconic(standInWindow()));

  // SetHeight sizes the page's area, Edge's frame around it. (Wine's
  // display without a screen is 1024 pixels wide: the width is clamped.)
  mark = recordCount();
  EXPECT_EQ(call("SetHeight", "[600]"), 200);
  EXPECT_TRUE(waitFor({"size", "*", "600"}, mark)) << dump();

  EXPECT_EQ(call("Quit"), 200);
  EXPECT_TRUE(waitFor({"close"}));
  EXPECT_EQ(launcher->wait(15s), 0);
}

TEST_F(EdgeWindowThroughTheLauncher, ClosingEdgesWindowEndsTheLauncher) {
  auto launcher = start();
  ASSERT_TRUE(waitFor({"window"}));
  HWND w = standInWindow();
  ASSERT_NE(w, nullptr);
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(launcher->wait(15s), 0);
  // The profile folder goes with a normal exit.
  const fs::path profile = fs::path(widen(home())) / L"VodedErarerez" / L"webview";
  for (int i = 0; i < 100 && fs::exists(profile); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(profile));
}

TEST_F(EdgeWindowThroughTheLauncher, AnEdgeThatIgnoresTheCloseIsEnded) {
  auto launcher = start({"DALVO_EDGE_STUBBORN=1"});
  ASSERT_TRUE(waitFor({"window"}));
  EXPECT_EQ(call("Quit"), 200);
  EXPECT_TRUE(waitFor({"close"}));
  EXPECT_EQ(launcher->wait(15s), 0);
  for (int i = 0; i < 100 && standInWindow(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(standInWindow(), nullptr);
}

// The http scheme's handler, the default browser, replaced for one test and
// put back after it.
class DefaultBrowser {
 public:
  explicit DefaultBrowser(const std::wstring& command) {
    wchar_t old[2048] = {};
    DWORD size = sizeof old;
    had_ = RegGetValueW(HKEY_CLASSES_ROOT, kKey, nullptr, RRF_RT_REG_SZ, nullptr, old, &size) ==
           ERROR_SUCCESS;
    old_ = old;
    set(command);
  }
  ~DefaultBrowser() {
    if (had_)
      set(old_);
    else
      RegDeleteKeyValueW(HKEY_CLASSES_ROOT, kKey, nullptr);
  }

 private:
  static constexpr wchar_t kKey[] = L"http\\shell\\open\\command";
  static void set(const std::wstring& value) {
    RegSetKeyValueW(HKEY_CLASSES_ROOT, kKey, nullptr, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  bool had_ = false;
  std::wstring old_;
};

struct BoxSearch {
  DWORD pid;
  HWND box = nullptr;
};

BOOL CALLBACK findBox(HWND hwnd, LPARAM param) {
  auto* s = reinterpret_cast<BoxSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  if (pid == s->pid && std::wstring_view(cls) == L"#32770") {
    s->box = hwnd;
    return FALSE;
  }
  return TRUE;
}

TEST_F(EdgeWindowThroughTheLauncher, WithoutEdgeThePageOpensInTheDefaultBrowserAndTheUserIsTold) {
  RegDeleteTreeW(HKEY_CURRENT_USER, kAppPaths);
  const std::wstring recorder =
      (fs::path(widen(DALVO_PROGRAMS_DIR)) / L"record_args.exe").make_preferred().wstring();
  DefaultBrowser browser(L"\"" + recorder + L"\" \"%1\"");
  const std::string opened = dir_ / "opened.txt";
  auto launcher = start({"DALVO_RECORD_FILE=" + opened});

  BoxSearch search{static_cast<DWORD>(launcher->pid())};
  for (int i = 0; i < 400 && !search.box; ++i) {
    EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
    if (!search.box) std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(search.box, nullptr) << "no message box";
  std::this_thread::sleep_for(300ms);  // its text is set once it is shown
  std::vector<std::string> texts;
  EnumChildWindows(
      search.box,
      [](HWND child, LPARAM param) -> BOOL {
        wchar_t text[512] = {};
        GetWindowTextW(child, text, 512);
        reinterpret_cast<std::vector<std::string>*>(param)->push_back(narrow(text));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  EXPECT_NE(std::find(texts.begin(), texts.end(), kEdgeMissingText), texts.end())
      << ::testing::PrintToString(texts);

  std::string address;
  for (int i = 0; i < 400 && address.empty(); ++i) {
    std::ifstream in(fs::path(widen(opened)));
    std::getline(in, address);
    if (address.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
  ASSERT_NE(address.find("/launch?code="), std::string::npos) << address;
  const int port = std::stoi(address.substr(17));
  httplib::Client c("127.0.0.1", port);
  auto traded = c.Get(address.substr(address.find('/', 7)).c_str());
  ASSERT_TRUE(traded);
  EXPECT_EQ(traded->status, 303);
  const std::string loc = traded->get_header_value("Location");
  const std::string token = loc.substr(loc.find("token=") + 6);

  PostMessageW(search.box, WM_COMMAND, IDOK, 0);
  auto quit = c.Post("/api/call/Quit", {{"X-Dalvo-Token", token}}, "[]", "application/json");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 200);
  EXPECT_EQ(launcher->wait(15s), 0);
}

}  // namespace
}  // namespace dalvo
