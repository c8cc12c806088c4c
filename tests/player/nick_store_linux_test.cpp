// What the nickname store does that only Linux can watch: the one-time
// backup appearing whole, and the private copies' modes (inotify, umask).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "nick_store_test.h"
#include "support/creation_watch.h"
#include "support/env.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Whenever leveldb.dalvobak can be seen under its name, it holds every file:
// a write cut short must not leave a partial backup that is then never made
// again.
TEST_F(NickStore, TheOneTimeBackupAppearsWhole) {
  const std::string dir =
      makeStore(fivem(), "context-server_1", {{kOverrideKey, encodeLocalStorageValue("Budi")}});
  // Enough files that copying them takes a while.
  for (int i = 0; i < 300; ++i)
    testing::writeFile(fs::path(dir) / ("extra" + std::to_string(i)), "x");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename() != "LOCK";
  const std::string once = dir + ".dalvobak";
  std::vector<std::size_t> seen;
  {
    testing::CreationWatch watch(fs::path(dir).parent_path(), [&](const std::string& name) {
      if (name != fs::path(once).filename().string()) return;
      std::size_t n = 0;
      std::error_code ec;
      for (fs::directory_iterator it(once, ec), end; !ec && it != end; it.increment(ec)) ++n;
      seen.push_back(n);
    });
    ASSERT_TRUE(writeNickOverrideDir(dir, "Ani", checks).ok());
  }
  EXPECT_EQ(seen, std::vector<std::size_t>{files});
  EXPECT_EQ(snapshotsBeside(dir), std::vector<std::string>{});
}

// The private copies of FiveM's UI storage lie in the shared temporary
// folder: no other user may read them.
TEST_F(NickStore, PrivateCopiesAreClosedToOtherUsers) {
  TempDir tmp;
  testing::ScopedEnv privateTmp(testing::tempFolderEnv(tmp.str()));
  const mode_t savedMask = ::umask(022);
  const std::string dir =
      makeStore(fivem(), "context-server_1", {{kOverrideKey, encodeLocalStorageValue("Budi")}});
  for (int i = 0; i < 300; ++i)
    testing::writeFile(fs::path(dir) / ("extra" + std::to_string(i)), "x");
  std::vector<unsigned> modes;
  {
    std::mutex mu;
    testing::CreationWatch watch(tmp.path(), [&](const std::string& name) {
      struct stat st {};
      if (name.rfind("dalvonick", 0) != 0 || ::lstat((tmp / name).c_str(), &st) != 0) return;
      std::lock_guard lock(mu);
      modes.push_back(st.st_mode & 07777);
    });
    // Each read makes a copy; one that was gone before it could be looked at
    // is not counted.
    for (int i = 0; i < 20 && modes.size() < 3; ++i)
      EXPECT_EQ(readOverrideFromDir(dir).value, "Budi");
  }
  ::umask(savedMask);
  ASSERT_FALSE(modes.empty());
  for (unsigned m : modes) EXPECT_EQ(m, 0700u);
}

}  // namespace
}  // namespace dalvo
