// The whole-file reader's cap: a file over it is refused, never cut short,
// and the refusal names the file and the limit; files that tell no size
// (the kernel's /proc files) are held to the cap as they are read. The
// staged write of a file that arrives in pieces: made afresh at its staging
// name, placed only when committed, gone otherwise.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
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

// What an earlier attempt left at the staging name, a file or a link, goes
// first: the bytes never reach the link's target.
TEST(StagedFile, IsMadeAfreshAndPlacedOnlyWhenCommitted) {
  TempDir dir;
  const fs::path dest = dir / "setup.exe", part = dir / "setup.exe.part", victim = dir / "victim";
  writeFile(victim, "precious");
  for (bool leftoverIsLink : {true, false}) {
    writeFile(dest, "old");
    if (leftoverIsLink)
      fs::create_symlink(victim, part);
    else
      writeFile(part, "half of an earlier try");
    auto staged = platform::StagedFile::create(part.string(), 0640);
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_TRUE((*staged)->write("new ").ok());
    ASSERT_TRUE((*staged)->write("bytes").ok());
    EXPECT_EQ(readFile(dest), "old");  // untouched until the commit
    ASSERT_TRUE((*staged)->commit(dest.string()).ok());
    EXPECT_EQ(readFile(dest), "new bytes");
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

TEST(StagedFile, WhatIsNotCommittedIsRemovedAndATakenNameIsKept) {
  TempDir dir;
  const fs::path dest = dir / "pack.rpf", part = dir / "pack.rpf.part";
  {
    auto staged = platform::StagedFile::create(part.string(), 0644);
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_TRUE((*staged)->write("cut short").ok());
  }
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(dest));

  writeFile(dest, "theirs");
  auto staged = platform::StagedFile::create(part.string(), 0644);
  ASSERT_TRUE(staged.ok()) << staged.error();
  ASSERT_TRUE((*staged)->write("mine").ok());
  auto placed = (*staged)->commitIfFree(dest.string());
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_FALSE(*placed);
  staged->reset();
  EXPECT_EQ(readFile(dest), "theirs");
  EXPECT_FALSE(fs::exists(part));

  // A finished file a caller keeps stays at its staging name.
  auto kept = platform::StagedFile::create(part.string(), 0755);
  ASSERT_TRUE(kept.ok()) << kept.error();
  ASSERT_TRUE((*kept)->write("build").ok());
  ASSERT_TRUE((*kept)->finish().ok());
  (*kept)->keep();
  kept->reset();
  EXPECT_EQ(readFile(part), "build");
}

}  // namespace
}  // namespace dalvo
