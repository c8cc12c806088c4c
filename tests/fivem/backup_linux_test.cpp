// What writing FiveM's files does that only Linux shows: the permission
// bits, and a disk that fills up halfway (a file size limit).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fivem/cfg_document.h"
#include "support/fivem_tree.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FiveMTree;
using testing::readFile;
using testing::writeFile;

TEST(CommitCfg, NewFilesTakeTheUsualModesAndARewriteKeepsThem) {
  FiveMTree t;
  const fs::path path = t.root() / "Roaming2" / "CitizenFX" / "fivem.cfg";
  ASSERT_TRUE(commitCfg(path.string(), "", false, "bind KEYBOARD F1 \"e\"\r\n").ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A rewrite keeps the permission bits the player gave the file.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(commitCfg(path.string(), "", true, "bind KEYBOARD F2 \"e\"\r\n").ok());
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(CommitCfg, AFailedWriteLeavesTheFileWhole) {
  FiveMTree t;
  const std::string path = t.fivemCfg();
  writeFile(path, "v1");
  {
    // The disk "fills up" halfway through the new text.
    testing::FileSizeLimit full(4);
    EXPECT_FALSE(commitCfg(path, "v1", true, "v2 longer than the limit").ok());
  }
  EXPECT_EQ(readFile(path), "v1");
  EXPECT_EQ(testing::tempLeftovers(fs::path(path).parent_path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace dalvo
