// The cache cases that only Linux has: xdg-open's exit status as the
// installer's verdict, and links in FiveM's folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "cache/dir_size.h"
#include "cache_test.h"
#include "support/fake_opener.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// The installer starts in the download folder, beside its data file, and a
// program nothing can open is reported, not taken for started.
TEST_F(CacheTest, InstallerRoadFetchesAFreshCopyAndStartsItBesideItsData) {
  cdn_.page("/download/",
            "<a href='/download/?file=bin&amp;v=215'></a>"
            "<a href='/download/?file=exe&amp;v=9'></a>");
  cdn_.put("/download/?file=bin&v=215", "BINDATA");
  cdn_.put("/download/?file=exe&v=9", "MZ-setup");
  ScopedEnv cdn({{"DALVO_CDN_URL", cdn_.base()}});
  writeFile(fs::path(downloads()) / "DalvoCache-1.bin", "BINDATA");
  const fs::path exe = fs::path(downloads()) / "DalvoCache.exe";
  start(cdn_.url("/download/"));
  struct Case {
    int openerExit;
    bool ok;
    std::string msg;
  } cases[] = {{0, true, "Installer dijalankan. Ikuti langkahnya sampai selesai."},
               {3, false, "Gagal menjalankan installer: xdg-open: exit status 3"}};
  for (const Case& c : cases) {
    writeFile(exe, "stale");
    testing::FakeOpener opener(c.openerExit);
    auto r = call("ExtractCache");
    EXPECT_EQ(r["ok"], c.ok) << r.dump();
    EXPECT_EQ(r["msg"], c.msg);
    EXPECT_EQ(readFile(exe), "MZ-setup");
    EXPECT_EQ(opener.opened(), std::vector<std::string>{exe.string()});
    EXPECT_EQ(opener.workDirs(), std::vector<std::string>{downloads()});
  }
}

TEST_F(CacheTest, CleaningNeverDeletesThroughALink) {
  writeFile(dir_ / "elsewhere" / "precious", "keep");
  fs::create_directory_symlink(dir_ / "elsewhere", data() / "cache");
  start(cdn_.url("/DalvoCache.zip"));
  EXPECT_EQ(call("GetClearCacheInfo")["targets"][0]["exists"], false);
  EXPECT_EQ(clear({"cache"})["msg"], "Folder cache yang dipilih sudah kosong.");
  EXPECT_EQ(readFile(dir_ / "elsewhere" / "precious"), "keep");
}

TEST(DirSize, CountsFilesAndLinksButNeverFollowsThem) {
  TempDir d;
  writeFile(d / "t" / "a", std::string(100, 'a'));
  writeFile(d / "t" / "sub" / "b", std::string(50, 'b'));
  writeFile(d / "big", std::string(100000, 'x'));
  fs::create_symlink(d / "big", d / "t" / "link");
  fs::create_directory_symlink(d.path(), d / "t" / "loop");
  const auto linkBytes = (d / "big").string().size() + d.str().size();
  EXPECT_EQ(cache::dirSize((d / "t").string()), std::int64_t(150 + linkBytes));
  EXPECT_EQ(cache::dirSize((d / "missing").string()), 0);
}

}  // namespace
}  // namespace dalvo
