// The mods cases that only Linux has: another program racing the copy
// (inotify), a pipe, a device and links given as mods, and a file that opens
// but cannot be read (/proc).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "mods_test.h"
#include "support/creation_watch.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(ModCopy, AFileMadeDuringTheCopyIsNeverReplaced) {
  TempDir dir;
  const fs::path mods = dir / "mods";
  fs::create_directories(mods);
  writeFile(dir / "pack.rpf", std::string(8 << 20, 'm'));
  // Another program makes the destination as soon as the copy has begun.
  // Whoever makes the name first wins; the rare run in which the copy was
  // already done is tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::remove(mods / "pack.rpf");
    std::atomic<bool> theirsFirst = false;
    SettingsResult r;
    {
      testing::CreationWatch other(mods, [&](const std::string& name) {
        if (name != "pack.rpf.part") return;
        const int fd = ::open((mods / "pack.rpf").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return;
        theirsFirst = ::write(fd, "theirs", 6) == 6;
        ::close(fd);
      });
      r = copyModIntoDir((dir / "pack.rpf").string(), mods.string());
    }
    if (!theirsFirst) continue;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "Mod pack.rpf sudah ada di folder mods.");
    EXPECT_EQ(readFile(mods / "pack.rpf"), "theirs");
    EXPECT_FALSE(fs::exists(mods / "pack.rpf.part"));
    return;
  }
  GTEST_SKIP() << "the copy always finished before the other program acted";
}

// What is not a regular file is refused before it is read: a pipe would
// hold the add (and Quit) until something writes to it, a device would be
// copied as if it were a mod.
TEST(ModCopy, OnlyARegularFileIsCopied) {
  TempDir dir;
  const fs::path mods = dir / "mods";
  ASSERT_EQ(::mkfifo((dir / "pipe.rpf").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "null.rpf");
  for (const char* name : {"pipe.rpf", "null.rpf"}) {
    const fs::path source = dir / name;
    auto copy = std::async(std::launch::async,
                           [&] { return copyModIntoDir(source.string(), mods.string()); });
    if (copy.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Stuck in the pipe's open: a writer that comes and goes lets it end.
      ::close(::open(source.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << name << ": the add waited on the pipe";
    }
    const SettingsResult r = copy.get();
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.msg, "Gagal membuka file sumber: open " + source.string() + ": not a regular file")
        << name;
  }
  EXPECT_TRUE(fs::is_empty(mods));
}

// A link left at the ".part" name must not carry the mod's bytes out of the
// mods folder: the leftover goes and the part is made afresh.
TEST(ModCopy, ALinkLeftAtThePartNameIsNotWrittenThrough) {
  TempDir dir;
  const fs::path mods = dir / "mods";
  fs::create_directories(mods);
  writeFile(dir / "x.rpf", "mod bytes");
  writeFile(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", mods / "x.rpf.part");
  const SettingsResult r = copyModIntoDir((dir / "x.rpf").string(), mods.string());
  EXPECT_EQ(r.msg, "Mod x.rpf berhasil ditambahkan.");
  EXPECT_EQ(readFile(dir / "victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(mods / "x.rpf"));
  EXPECT_EQ(readFile(mods / "x.rpf"), "mod bytes");
  EXPECT_FALSE(fs::exists(fs::symlink_status(mods / "x.rpf.part")));
}

TEST_F(ModsOps, AFailedCopyLeavesNeitherTheModNorItsPart) {
  // A file that opens but cannot be read (the memory of this very process,
  // which has nothing at offset 0): the copy fails midway.
  fs::create_symlink("/proc/self/mem", outside / "broken.rpf");
  host.list().answers = {(outside / "broken.rpf").string(), (outside / "missing.rpf").string()};
  SettingsResult r = mods->AddModFile();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg.rfind("Gagal menyalin mod: ", 0), 0u) << r.msg;
  r = mods->AddModFile();
  EXPECT_EQ(r.msg.rfind("Gagal membuka file sumber: ", 0), 0u) << r.msg;
  EXPECT_EQ(files(), Files{});
}

}  // namespace
}  // namespace dalvo
