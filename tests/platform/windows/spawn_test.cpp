// Starting programs on Windows: awkward arguments and the extended
// environment arrive as given (a child writes back what it received); the
// program is found on PATH with ".exe" added; the detached clean-up deletes
// folders whose names would break a command line; a link reaches the handler
// registered for its scheme, and a link nothing handles is an error.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/utf16_win.h"
#include "scratch_dir.h"
#include "support/shell_handler.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::win::narrow;
using platform::win::widen;
using testing::ScratchDir;

const std::string kPrograms = DALVO_PROGRAMS_DIR;
const std::string kProbe = kPrograms + "/win_probe";

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string slurp(const std::string& path) {
  std::ifstream in(fs::path(widen(path)), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The NUL-ended fields the probe wrote to path, once it has written them
// (Wine may take several seconds to start a program on a busy machine).
std::vector<std::string> probeFields(const std::string& path) {
  for (int i = 0; i < 3000 && !fs::exists(fs::path(widen(path))); ++i)
    std::this_thread::sleep_for(10ms);
  const std::string bytes = slurp(path);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
    fields.push_back(bytes.substr(start, nul - start));
  return fields;
}

// Sets a variable of this process (and so of its children) for one test.
class EnvVar {
 public:
  EnvVar(const std::wstring& name, const std::wstring& value) : name_(name) {
    wchar_t old[32767];
    const DWORD n = GetEnvironmentVariableW(name.c_str(), old, 32767);
    if (n > 0 && n < 32767) old_ = std::wstring(old, n);
    had_ = n > 0;
    SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  ~EnvVar() { SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr); }

 private:
  std::wstring name_, old_;
  bool had_ = false;
};

TEST(SpawnDetachedWin, ArgumentsEnvironmentAndFolderArriveAsGiven) {
  ScratchDir dir;
  const std::string out = dir / "received";
  const std::vector<std::string> args = {
      "plain",        "with space",      "quote\"inside", "\"quoted\"", "trailing\\",
      "space then\\", "\\\\server\\x\\", "a\\\\\"b",      "",           "tab\there",
      "line\nbreak",  "ünïcødé ✓ 日本",  "%PATH% !PATH!", "^&|<> ;,=",  "-dash",
  };
  std::vector<std::string> argv = {kProbe, "args"};
  argv.insert(argv.end(), args.begin(), args.end());
  EnvVar kept(L"DALVO_KEPT", L"kept");
  EnvVar replaced(L"DALVO_REPLACED", L"old");
  ASSERT_TRUE(platform::spawnDetached(
                  argv, {"DALVO_PROBE_OUT=" + out, "dalvo_replaced=new ✓", "DALVO_ADDED=a=b"},
                  narrow(dir.path().wstring()))
                  .ok());

  const std::vector<std::string> got = probeFields(out);
  ASSERT_GE(got.size(), argv.size() + 2);
  EXPECT_EQ(got[0], kProbe) << "argv[0] as given";
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(got[i + 2], args[i]) << "argument " << i;
  ASSERT_EQ(got[argv.size()], "--cwd--");
  EXPECT_EQ(fs::path(widen(got[argv.size() + 1])), dir.path());
  ASSERT_EQ(got[argv.size() + 2], "--env--");
  std::vector<std::string> env(got.begin() + static_cast<long>(argv.size()) + 3, got.end());
  std::sort(env.begin(), env.end());
  // The replaced variable appears once, under the name it was given with.
  EXPECT_EQ(env, (std::vector<std::string>{"DALVO_ADDED=a=b", "DALVO_KEPT=kept",
                                           "DALVO_PROBE_OUT=" + out, "dalvo_replaced=new ✓"}));
}

TEST(SpawnDetachedWin, FindsTheProgramOnPathAndNamesAMissingOne) {
  ScratchDir dir;
  const std::string out = dir / "received";
  wchar_t path[32767];
  const DWORD n = GetEnvironmentVariableW(L"PATH", path, 32767);
  fs::path programs(widen(kPrograms));
  EnvVar onPath(L"PATH", programs.make_preferred().wstring() + L";" + std::wstring(path, n));
  ASSERT_TRUE(platform::spawnDetached({"win_probe", "args"}, {"DALVO_PROBE_OUT=" + out}).ok());
  const std::vector<std::string> got = probeFields(out);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "win_probe");

  Status missing = platform::spawnDetached({"dalvo-no-such-program", "x"}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("start dalvo-no-such-program: ", 0), 0u) << missing.error();
  EXPECT_FALSE(platform::spawnDetached({narrow((dir.path() / L"absent.exe").wstring())}, {}).ok());
}

// The folder reaches cmd.exe only through its environment: quotes of the
// command line and cmd's operators in the name stay part of the name.
TEST(FolderRemovalWin, DeletesFoldersWhoseNamesWouldBreakACommandLine) {
  struct Case {
    const char* name;
    bool expandedAgainByWine;  // Wine's cmd expands %..% and !..! in a value; Windows' does not
  } cases[] = {
      {"plain", false},
      {"with space", false},
      {"a & mkdir pwned & b", false},
      {"x) & mkdir pwned & (y", false},
      {"a ^& mkdir pwned", false},
      {"semi;colon,comma=equals", false},
      {"ünïcødé ✓", false},
      {"%PATH% !PATH! 100%i", true},
  };
  ScratchDir dir;
  std::vector<fs::path> victims;
  for (const Case& c : cases) {
    if (c.expandedAgainByWine && underWine()) continue;
    const fs::path victim = dir.path() / widen(c.name) / L"VodedErarerez" / L"webview";
    fs::create_directories(victim / L"Cache");
    std::ofstream(victim / L"Cache" / L"data_0") << "x";
    platform::spawnFolderRemoval(narrow(victim.wstring()));
    victims.push_back(victim);
  }
  for (const fs::path& victim : victims) {
    for (int i = 0; i < 1000 && fs::exists(victim); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(victim)) << narrow(victim.wstring());
    EXPECT_TRUE(fs::exists(victim.parent_path())) << "only the folder itself goes";
  }
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_FALSE(fs::exists(fs::path(std::wstring(system, n)) / L"pwned"));
  EXPECT_FALSE(fs::exists(dir.path() / L"pwned"));
}

// A URL scheme registered for this user whose handler is the record_args
// program: the real ShellExecuteExW path, nothing faked inside the process.
class OpenWithDefaultWin : public ::testing::Test {
 protected:
  // The lines the handler recorded in file, once it has written count.
  static std::vector<std::string> lines(const std::string& file, std::size_t count) {
    std::vector<std::string> out;
    for (int i = 0; i < 500; ++i) {
      out.clear();
      std::istringstream in(slurp(file));
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
      }
      if (out.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }

  std::wstring scheme_ = L"dalvo-test-" + std::to_wstring(std::random_device{}());
  testing::ShellHandler handler_{
      narrow(scheme_),
      "\"" + narrow((fs::path(widen(kPrograms)) / L"record_args.exe").make_preferred().wstring()) +
          "\" \"%1\""};
  ScratchDir dir_;
  EnvVar record_{L"DALVO_RECORD_FILE", widen(dir_ / "opened.txt")};
  EnvVar recordCwd_{L"DALVO_RECORD_CWD_FILE", widen(dir_ / "cwd.txt")};
};

TEST_F(OpenWithDefaultWin, TheLinkReachesItsHandlerInTheGivenFolder) {
  const std::string link = narrow(scheme_) + "://connect/127.0.0.1:30120";
  const Status opened = platform::openAndHear(link, narrow(dir_.path().wstring()));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(lines(dir_ / "opened.txt", 1), std::vector<std::string>{link});
  const std::vector<std::string> cwd = lines(dir_ / "cwd.txt", 1);
  ASSERT_EQ(cwd.size(), 1u);
  EXPECT_EQ(fs::path(cwd[0]), dir_.path());
}

TEST_F(OpenWithDefaultWin, ALinkNothingHandlesIsAnErrorAndOptionsAreNeverPassed) {
  const std::string unhandled =
      "dalvo-unregistered-" + std::to_string(std::random_device{}()) + ":x";
  Status st = platform::openAndHear(unhandled);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("open " + unhandled + ": ", 0), 0u) << st.error();

  for (const std::string& target :
       {std::string(), "-" + narrow(scheme_) + ":x", std::string("--help")})
    EXPECT_FALSE(platform::openWithDefault(target, platform::kOpenerVerdictWait).ok()) << target;
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(fs::path(widen(dir_ / "opened.txt"))));
}

}  // namespace
}  // namespace dalvo
