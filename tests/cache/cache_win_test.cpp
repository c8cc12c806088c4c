// The installer on Windows: the shell starts DalvoCache.exe itself, in the
// download folder beside its data file; a file that is no program is the
// shell's refusal, reported, not taken for started.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cache_test.h"
#include "platform/utf16_win.h"
#include "support/fake_opener.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::ScopedEnv;
using testing::writeFile;

TEST_F(CacheTest, InstallerRoadFetchesAFreshCopyAndStartsItBesideItsData) {
  // The recording program stands in for the installer: it notes the folder
  // it started in.
  const std::string program =
      readFile(fs::path(platform::win::widen(DALVO_PROGRAMS_DIR)) / L"record_args.exe");
  cdn_.page("/download/",
            "<a href='/download/?file=bin&amp;v=215'></a>"
            "<a href='/download/?file=exe&amp;v=9'></a>");
  cdn_.put("/download/?file=bin&v=215", "BINDATA");
  cdn_.put("/download/?file=exe&v=9", program);
  ScopedEnv cdn({{"DALVO_CDN_URL", cdn_.base()}});
  writeFile(fs::path(downloads()) / "DalvoCache-1.bin", "BINDATA");
  const fs::path exe = fs::path(downloads()) / "DalvoCache.exe";
  start(cdn_.url("/download/"));

  writeFile(exe, "stale");
  testing::FakeOpener opener;
  auto r = call("ExtractCache");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["msg"], "Installer dijalankan. Ikuti langkahnya sampai selesai.");
  EXPECT_TRUE(readFile(exe) == program);
  // It runs detached: its line comes when it comes.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (opener.workDirs().empty() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(opener.workDirs(), std::vector<std::string>{downloads()});

  // Not a program: the shell refuses to start it. (The first one's image is
  // let go once it has ended.)
  std::error_code ec;
  while (!fs::remove(exe, ec) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cdn_.put("/download/?file=exe&v=9", "MZ-setup");
  r = call("ExtractCache");
  EXPECT_EQ(r["ok"], false) << r.dump();
  const std::string msg = r["msg"];
  EXPECT_EQ(msg.rfind("Gagal menjalankan installer: open " + exe.string() + ": ", 0), 0u) << msg;
  EXPECT_EQ(readFile(exe), "MZ-setup");
}

}  // namespace
}  // namespace dalvo
