// The process and FiveM folder cases that only Linux has: another user's
// process, the Wine prefix's folders, and xdg-open's exit status as the
// opener's verdict.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fivem/processes.h"
#include "processes_test.h"
#include "support/fake_opener.h"
#include "support/named_process.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FiveMTree;
using testing::NamedProcess;
using testing::ScopedEnv;

TEST(ProcessTermination, NeverEndsAnotherUsersProcess) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root to start a process as another user";
  // setpriv changes the user and then becomes sleep under the same pid, so the pid taken here
  // stays valid.
  NamedProcess other("/usr/bin/setpriv", {"setpriv", "--reuid=65534", "--regid=65534",
                                          "--clear-groups", "/bin/sleep", "600"});
  const std::string dir = "/proc/" + std::to_string(other.pid());
  struct stat st {};
  // The owner of /proc/<pid> is the process's user, which is root until setpriv has switched. The
  // loop waits up to about 5 seconds for that, as an earlier check would test a process of our own
  // user.
  for (int i = 0; i < 5000 && (::stat(dir.c_str(), &st) != 0 || st.st_uid != 65534); ++i)
    ::usleep(1000);
  ASSERT_EQ(st.st_uid, 65534u);

  // The test runs as root, so the kernel would allow the signal; the refusal has to come from
  // terminateProcess comparing users.
  EXPECT_FALSE(platform::terminateProcess(other.pid()).ok());
  // The name is supplied by hand, so it passes for FiveM although the process is sleep. Even then
  // it must survive, and the failure must be reported.
  auto r = terminateFiveMIn({{other.pid(), "FiveM.exe"}});
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(other.alive());
}

TEST_F(LocateFiveM, FallsBackToTheWinePrefix) {
  FiveMTree wine;
  const fs::path prefix = wine.root() / "prefix";
  const std::string user = "player";
  fs::create_directories(prefix / "drive_c/users" / user / "AppData/Local/FiveM/FiveM.app/data");
  // LOCALAPPDATA has to be unset for the prefix to be tried; the user's folder inside it is found
  // from USER.
  ScopedEnv noLocal(
      {{"LOCALAPPDATA", std::nullopt}, {"WINEPREFIX", prefix.string()}, {"USER", user}});
  EXPECT_EQ(fivem->LocateFiveM(),
            (prefix / "drive_c/users" / user / "AppData/Local/FiveM/FiveM.app").string());
}

TEST_F(Companions, ReportWhenTheDesktopHasNoHandlerForTheLink) {
  struct Case {
    const char* name;
    int exitStatus;
    int sleepMs;
    SettingsResult want;
  };
  const Case cases[] = {
      {"handed over", 0, 0, {true, "Membuka Steam..."}},
      // xdg-open's answer when nothing handles steam://
      {"no handler",
       3,
       0,
       {false, "Gagal membuka Steam (pastikan sudah terpasang): xdg-open: exit status 3"}},
  };
  for (const Case& c : cases) {
    testing::FakeOpener opener(c.exitStatus, c.sleepMs);
    SettingsResult r = fivem->LaunchCompanion("steam");
    EXPECT_EQ(r.ok, c.want.ok) << c.name;
    EXPECT_EQ(r.msg, c.want.msg) << c.name;
    // The link reaches the opener in both cases, so the failure comes from its exit status and not
    // from a link that was never sent.
    EXPECT_EQ(opener.opened(), std::vector<std::string>{"steam://open/main"}) << c.name;
  }
}

TEST(OpenWithDefault, AHandlerStillBusyAfterTheWaitHasTakenTheLink) {
  // The opener would exit with 3, but only after 3000 ms, and the wait is 100 ms: no verdict in
  // time counts as success. The same status from the fast one arrives within the wait and is a
  // failure.
  testing::FakeOpener slow(3, 3000);
  EXPECT_TRUE(platform::openWithDefault("steam://open/main", std::chrono::milliseconds(100)).ok());
  testing::FakeOpener fast(3);
  EXPECT_FALSE(platform::openWithDefault("steam://open/main", platform::kOpenerVerdictWait).ok());
}

}  // namespace
}  // namespace dalvo
