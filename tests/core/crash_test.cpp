/*
 * Exercises crash reporting and web view clean-up, partly through whole helper processes and
 * partly by direct calls. The process tests pass paths below a temporary folder in the
 * environment, then judge a crash by its output, exit code, remaining files and whether a new
 * instance can start. The direct tests hand the report writer and the folder removal paths in a
 * fresh temporary folder. Retries run on a fake clock, so a second thread has to move time while
 * the removal sleeps. The last test starts the real detached removal and polls for its effect.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/crash_report.h"
#include "core/datadir_cleanup.h"
#include "support/fake_clock.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::Process;
using testing::TempDir;

const std::string kCrashProbe = std::string(DALVO_PROGRAMS_DIR) + "/crash_probe";
const std::string kInstanceProbe = std::string(DALVO_PROGRAMS_DIR) + "/instance_probe";

TEST(CrashReport, AFailureAfterStartUpEndsInReportBoxReleasedLockAndExitCode1) {
  TempDir dir;
  const std::string tmp = (dir / "tmp").string(), home = (dir / "home").string(),
                    run = (dir / "run").string();
  fs::create_directories(tmp);
  fs::create_directories(run);
  const fs::path webview = fs::path(home) / "VodedErarerez" / "webview";
  std::vector<std::string> env = {"TMPDIR=" + tmp,          "XDG_CONFIG_HOME=" + home,
                                  "XDG_RUNTIME_DIR=" + run, "DISPLAY",
                                  "WAYLAND_DISPLAY",        "DALVO_RESTARTING"};

  // Both passes share one environment, so the second crash must add to the first report and must
  // find the lock free. The counter hides the path named run, which env has already copied.
  for (int run = 1; run <= 2; ++run) {
    // Created anew in each pass: the crash before deleted it, and without it the check that the
    // folder is gone would prove nothing.
    testing::writeFile(webview / "Local Storage" / "leveldb", "x");
    Process crash({kCrashProbe}, env);
    auto box = crash.waitForLine("BOX|");
    ASSERT_TRUE(box.has_value());
    const std::string log = tmp + "/VodedErarerez-crash.log";
    // The box comes back as one line, title and text parted by a bar, with line breaks written as
    // a backslash and an n. That is why the expected text doubles its backslashes.
    EXPECT_EQ(*box,
              "Dalvo Launcher - Fatal Error|Dalvo Launcher mengalami error tak terduga:\\n"
              "gagal sengaja untuk uji\\n\\nDetail log disimpan di:\\n" +
                  log);
    EXPECT_EQ(crash.wait(), 1);
    EXPECT_FALSE(fs::exists(webview)) << "the exit clean-up runs before the crash handler";

    Process next({kInstanceProbe}, env);
    EXPECT_EQ(next.readLine(), "granted") << "the single-instance lock was released";
    // The probe holds the lock until it ends, so it is stopped and waited for before the next
    // pass.
    next.signal(SIGTERM);
    next.wait();
  }

  // Two crashes, two reports, the older first, CR LF throughout.
  const std::string log = testing::readFile(tmp + "/VodedErarerez-crash.log");
  const std::string head = "=== Dalvo Launcher Crash Report ===\r\nTime   : ";
  // Searching from first + 1 skips the match already found. The two asserts must precede the third
  // search: with second at npos, second + 1 wraps to 0 and would find the first report again.
  size_t first = log.find(head), second = log.find(head, first + 1);
  ASSERT_EQ(first, 0u);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(log.find(head, second + 1), std::string::npos);
  EXPECT_NE(log.find("\r\nVersion: 1.0.5\r\nPanic  : gagal sengaja untuk uji\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  // The stack is the failure's, taken where it was thrown, not the handler's.
  const std::string report = log.substr(second);
  EXPECT_NE(report.find("probe::failDuringStartUp"), std::string::npos) << report;
  EXPECT_EQ(report.find("recoverPanic"), std::string::npos) << report;
}

TEST(CrashReport, ReportFormatAndTimeStamp) {
  TempDir dir;
  const std::string path = (dir / "crash.log").string();
  ASSERT_TRUE(writePanicLog(path, "boom", "frame 1\nframe 2").ok());
  const std::string log = testing::readFile(path);
  ASSERT_GT(log.size(), 60u);
  // The label "Time   : " is nine characters long, so the value starts 9 past it and its length
  // loses the same 9.
  const std::string time =
      log.substr(log.find("Time   : ") + 9, log.find("\r\nVersion") - log.find("Time   : ") - 9);
  // 2026-12-16T13:05:09+07:00 or ...Z
  EXPECT_TRUE(time.size() == 20 || time.size() == 25) << time;
  // The date fills indexes 0 to 9, which puts the T at 10. Date and time take 19 characters; Z
  // makes 20 and an offset such as +07:00 makes 25.
  EXPECT_EQ(time[10], 'T');
  // The line feed inside the stack text is kept as it came; the writer adds the closing CR LF.
  EXPECT_EQ(log.substr(log.find("\r\nVersion")),
            "\r\nVersion: 1.0.5\r\nPanic  : boom\r\n\r\nframe 1\nframe 2\r\n");
  EXPECT_FALSE(writePanicLog((dir / "missing" / "crash.log").string(), "x", "y").ok());
}

// The log lives in the shared temporary folder, where another user can plant
// its name first.
TEST(CrashReport, ThePlantedLogNameIsNeverFollowedOrAppendedTo) {
  TempDir dir;
  const fs::path victim = dir / "victim.txt";
  const fs::path log = dir / "VodedErarerez-crash.log";
  testing::writeFile(victim, "precious");
  fs::create_symlink(victim, log);
  EXPECT_FALSE(writePanicLog(log.string(), "boom", "stack").ok());
  EXPECT_EQ(testing::readFile(victim), "precious");

  // Removes the link itself, not the file it points to, so the name is free for an ordinary file.
  fs::remove(log);
  testing::writeFile(log, "someone else's\n");
  if (::getuid() != 0 || ::chown(log.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "a file of another owner needs root to stage";
  // Root could write to this file, so the refusal has to come from the file's owner and not from
  // its permissions.
  EXPECT_FALSE(writePanicLog(log.string(), "boom", "stack").ok());
  EXPECT_EQ(testing::readFile(log), "someone else's\n");
}

class RemoveDirOnExit : public ::testing::Test {
 protected:
  TempDir dir_;
  testing::FakeClock clock_;
  std::vector<std::string> handedOver_;
  // The real deletion; the hand-over to the detached command is recorded.
  DirRemoval removal_{{}, [this](const std::string& folder) { handedOver_.push_back(folder); }};
};

TEST_F(RemoveDirOnExit, DeletesOnlyTheLaunchersOwnWebviewFolder) {
  struct Case {
    std::string folder;
    bool deleted;
  } cases[] = {
      {"VodedErarerez/webview", true},        {"vodederarerez/WEBVIEW/", true},
      {"VodedErarerez/sub/../webview", true}, {"Other/webview", false},
      {"VodedErarerez/webview2", false},      {"VodedErarerez", false},
  };
  for (const auto& c : cases) {
    fs::path real = dir_ / c.folder;
    fs::path made = real.lexically_normal();
    // A trailing slash survives normalising and leaves an empty file name, as in "WEBVIEW/"; the
    // parent is then the folder itself.
    if (made.filename().empty()) made = made.parent_path();
    testing::writeFile(made / "Cache" / "data_0", "x");
    // Gets the spelling from the table, not the normalised one. The folder "sub" never exists, so
    // the ".." must be resolved by the function.
    removeDirOnExit(real.string(), clock_, removal_);
    EXPECT_EQ(!fs::exists(made), c.deleted) << c.folder;
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
  }
  fs::create_directories(dir_ / "VodedErarerez" / "webview");
  removeDirOnExit("VodedErarerez/webview", clock_, removal_);  // relative: never
  EXPECT_TRUE(fs::exists(dir_ / "VodedErarerez" / "webview"));
  EXPECT_TRUE(handedOver_.empty());
}

TEST_F(RemoveDirOnExit, HandsAFolderItCannotDeleteToTheDetachedCommand) {
  fs::path webview = dir_ / "VodedErarerez" / "webview";
  testing::writeFile(webview / "Cache" / "f", "x");
  int attempts = 0;
  auto heldOpen = [&](const std::string&) { ++attempts; };  // the web view keeps its files
  // removeDirOnExit blocks in the fake clock's sleep, so time has to move from another thread.
  // Sleeps are counted from the start, hence the wait for the first, then the second, up to the
  // fifth.
  std::thread ticker([&] {
    for (size_t n = 1; n <= 5; ++n) {
      if (clock_.waitForSleeps(n)) clock_.advance(std::chrono::milliseconds(120));
    }
  });
  removal_.removeTree = heldOpen;
  removeDirOnExit(webview.string(), clock_, removal_);
  ticker.join();
  // Each failed attempt is followed by a sleep, the fifth too: 5 x 120 ms = 600 ms pass before the
  // single hand-over.
  EXPECT_EQ(attempts, 5);
  EXPECT_EQ(clock_.sleeps(),
            std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(120)));
  EXPECT_EQ(handedOver_, std::vector<std::string>{webview.string()});
}

TEST(DetachedCleanup, DeletesAFolderWhoseNameWouldBreakAShellCommand) {
  TempDir dir;
  // Quotes, spaces and shell syntax in the path reach the command only through its environment.
  fs::path victim = dir / "VodedErarerez \"$(touch pwned)\"; rm -rf ~ '" / "webview";
  testing::writeFile(victim / "x", "x");
  platform::spawnFolderRemoval(victim.string());
  // The removal is detached and leaves nothing to wait on, so the test polls for at most about 200
  // x 10 ms = 2 seconds.
  for (int i = 0; i < 200 && fs::exists(victim); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

}  // namespace
}  // namespace dalvo
