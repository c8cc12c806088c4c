// The whole-file reader's cap: a file over it is refused, never cut short,
// and the refusal names the file and the limit; files that tell no size
// (the kernel's /proc files) are held to the cap as they are read.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace dalvo {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(ReadFile, AFileOverItsCapIsAnErrorNamingIt) {
  TempDir dir;
  const std::string path = (dir / "fivem.cfg").string();
  struct Case {
    std::size_t size, cap;
    bool refused;
  } cases[] = {{0, 0, false}, {10, 10, false}, {11, 10, true}, {70000, 65536, true}};
  for (const Case& c : cases) {
    writeFile(path, std::string(c.size, 'x'));
    bool tooLarge = !c.refused;  // must be set either way
    auto got = platform::readFile(path, c.cap, &tooLarge);
    EXPECT_EQ(tooLarge, c.refused) << c.size << " of " << c.cap;
    if (c.refused) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), "read " + path + ": larger than " + std::to_string(c.cap) + " bytes");
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->size(), c.size);
    }
  }
}

TEST(ReadFile, AFileThatTellsNoSizeIsStoppedAtTheCap) {
  // /proc/self/cmdline reports a size of 0 and holds at least the program's path.
  bool tooLarge = false;
  auto got = platform::readFile("/proc/self/cmdline", 4, &tooLarge);
  EXPECT_FALSE(got.ok());
  EXPECT_TRUE(tooLarge);
  auto whole = platform::readFile("/proc/self/cmdline", 1 << 20, &tooLarge);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_FALSE(tooLarge);
  EXPECT_GT(whole->size(), 4u);
}

TEST(ReadFile, OtherFailuresAreNotTooLarge) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  for (const std::string& path : {(dir / "missing").string(), (dir / "folder").string()}) {
    bool tooLarge = true;
    auto got = platform::readFile(path, 1, &tooLarge);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_FALSE(tooLarge) << path;
    EXPECT_NE(got.error().find(path), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace dalvo
