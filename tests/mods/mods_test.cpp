#include "mods/mods.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "fivem/processes.h"
#include "platform/files.h"
#include "support/creation_watch.h"
#include "support/fivem_app.h"
#include "support/named_process.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FiveMAppTest;
using testing::FiveMNamesLock;
using testing::NamedProcess;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(ModNames, OnlyBareModFileNamesAreSafe) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"x.rpf", true},           {"Blood.RPF", true},
      {"x.rpf.disabled", true},  {"x.RPF.DISABLED", true},
      {"my mod (v2).rpf", true}, {"", false},
      {"x.rp", false},           {"x.rpf.bak", false},
      {"x.disabled", false},     {"..\\x.rpf", false},
      {"../x.rpf", false},       {"sub\\x.rpf", false},
      {"sub/x.rpf", false},      {"/abs/x.rpf", false},
      {"C:x.rpf", false},        {"C:\\mods\\x.rpf", false},
      {"x..rpf", false},         {std::string("x\0.rpf", 6), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSafeModFileName(c.name), c.safe) << c.name;
}

TEST(ModListing, StateFromTheNameSortedByShownName) {
  TempDir dir;
  writeFile(dir / "zeta.rpf", "12345");
  writeFile(dir / "Blood.RPF", "1");
  writeFile(dir / "x.rpf.DISABLED", "12");
  writeFile(dir / "a.rpf", "");
  writeFile(dir / "a.rpf.disabled", "abc");
  writeFile(dir / "notes.txt", "");
  writeFile(dir / "half.rpf.part", "");
  fs::create_directories(dir / "folder.rpf");

  auto items = listModsInDir(dir.str());
  ASSERT_TRUE(items) << items.error();
  std::vector<std::tuple<std::string, std::string, std::int64_t, bool>> got;
  for (const ModItem& m : *items) got.emplace_back(m.name, m.file, m.size, m.enabled);
  // a.rpf and a.rpf.disabled share a shown name; their order is free.
  if (std::get<1>(got[0]) == "a.rpf.disabled") std::swap(got[0], got[1]);
  const decltype(got) want = {{"a.rpf", "a.rpf", 0, true},
                              {"a.rpf", "a.rpf.disabled", 3, false},
                              {"Blood.RPF", "Blood.RPF", 1, true},
                              {"x.rpf", "x.rpf.DISABLED", 2, false},
                              {"zeta.rpf", "zeta.rpf", 5, true}};
  EXPECT_EQ(got, want);

  auto missing = listModsInDir((dir / "nothing").string());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  writeFile(dir / "plain", "");
  EXPECT_FALSE(listModsInDir((dir / "plain").string()));
}

TEST(RenameNoReplace, NeverReplacesAnExistingFile) {
  TempDir dir;
  writeFile(dir / "from", "new");
  writeFile(dir / "to", "old");
  auto r = platform::renameNoReplace((dir / "from").string(), (dir / "to").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_EQ(readFile(dir / "from"), "new");
  EXPECT_EQ(readFile(dir / "to"), "old");

  r = platform::renameNoReplace((dir / "from").string(), (dir / "free").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_FALSE(fs::exists(dir / "from"));
  EXPECT_EQ(readFile(dir / "free"), "new");

  EXPECT_FALSE(platform::renameNoReplace((dir / "gone").string(), (dir / "x").string()));
}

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
  fs::create_directories(dir / "folder.rpf");
  ASSERT_EQ(::mkfifo((dir / "pipe.rpf").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "null.rpf");
  for (const char* name : {"pipe.rpf", "null.rpf", "folder.rpf"}) {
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

TEST(ModNames, WhatWindowsCannotNameIsRefused) {
  struct Case {
    std::string name;
    bool allowed;
  };
  const Case cases[] = {
      {"pack.rpf", true},
      {"console.rpf", true},
      {"com10.rpf", true},
      {"lpt0.rpf", true},
      {"nul_x.rpf", true},
      {"a b.rpf", true},
      {"CON", false},
      {"con.rpf", false},
      {"Nul.RPF", false},
      {"aux.rpf", false},
      {"prn.tar.rpf", false},
      {"NUL .rpf", false},
      {"COM1.rpf", false},
      {"com9.rpf", false},
      {"Lpt5.rpf", false},
      {"COM\xC2\xB9.rpf", false},
      {"x.rpf.", false},
      {"x.rpf ", false},
      {"x.rpf...", false},
      {"a<b.rpf", false},
      {"a>b.rpf", false},
      {"a:b.rpf", false},
      {"a\"b.rpf", false},
      {"a|b.rpf", false},
      {"a?b.rpf", false},
      {"a*b.rpf", false},
      {"a\tb.rpf", false},
      {"a\x1f"
       "b.rpf",
       false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isWindowsFileName(c.name), c.allowed) << c.name;

  // The page's names and a chosen file's name both go through the rule.
  for (const char* name : {"con.rpf", "NUL.rpf.disabled", "com3.RPF", "a|b.rpf"})
    EXPECT_FALSE(isSafeModFileName(name)) << name;
  TempDir dir;
  for (const char* name : {"con.rpf", "LPT1.rpf", "a|b.rpf",
                           "a\x01"
                           "b.rpf"}) {
    writeFile(dir / name, "m");
    const SettingsResult r = copyModIntoDir((dir / name).string(), (dir / "mods").string());
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.msg, "Nama file " + std::string(name) +
                         " tidak bisa dipakai di Windows (nama perangkat seperti CON, NUL, COM1 "
                         "atau LPT1, karakter <>:\"|?*, atau titik/spasi di akhir nama). Ganti "
                         "nama file mod dulu, lalu tambahkan lagi.")
        << name;
  }
  EXPECT_FALSE(fs::exists(dir / "mods"));
}

class ModsOps : public FiveMAppTest {
 protected:
  void SetUp() override {
    FiveMAppTest::SetUp();
    mods = std::make_unique<Mods>(*app, *fivem);
  }
  void TearDown() override {
    mods.reset();
    FiveMAppTest::TearDown();
  }
  fs::path modsDir() const { return fs::path(tree.app()) / "mods"; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (!fs::exists(modsDir())) return out;
    for (const auto& e : fs::directory_iterator(modsDir()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  using Files = std::vector<std::string>;

  std::unique_ptr<Mods> mods;
  TempDir outside;
};

TEST_F(ModsOps, ListWithoutAModsFolderAndWithoutFiveM) {
  ModList l = mods->GetMods();
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.dir, modsDir().string());
  EXPECT_TRUE(l.items.empty());
  EXPECT_EQ(nlohmann::ordered_json(l).dump(),
            R"({"ok":true,"dir":")" + modsDir().string() + R"(","running":false,"items":[]})");

  fs::remove_all(tree.install());
  l = mods->GetMods();
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(l.dir, "");
  EXPECT_EQ(l.error, "Lokasi FiveM Application Data belum diatur.");
  EXPECT_EQ(mods->ToggleMod("x.rpf").msg, "Lokasi FiveM Application Data belum diatur.");
  EXPECT_EQ(mods->AddModFile().msg, "Lokasi FiveM Application Data belum diatur.");
  EXPECT_EQ(mods->RemoveMod("x.rpf").msg, "Lokasi FiveM Application Data belum diatur.");
}

TEST_F(ModsOps, ToggleBothWaysAndRefuseACollision) {
  writeFile(modsDir() / "Sound.rpf", "s");
  SettingsResult r = mods->ToggleMod("Sound.rpf");
  EXPECT_EQ(r.msg, "Mod Sound.rpf berhasil dinonaktifkan.");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(files(), (Files{"Sound.rpf.disabled"}));
  ModList l = mods->GetMods();
  ASSERT_EQ(l.items.size(), 1u);
  EXPECT_EQ(nlohmann::ordered_json(l.items[0]).dump(),
            R"({"name":"Sound.rpf","file":"Sound.rpf.disabled","size":1,"enabled":false})");

  r = mods->ToggleMod("Sound.rpf.disabled");
  EXPECT_EQ(r.msg, "Mod Sound.rpf berhasil diaktifkan.");
  EXPECT_EQ(files(), (Files{"Sound.rpf"}));
  // An upper-case ending is turned back all the same, and stays in the message.
  writeFile(modsDir() / "x.rpf.DISABLED", "x");
  EXPECT_EQ(mods->ToggleMod("x.rpf.DISABLED").msg, "Mod x.rpf.DISABLED berhasil diaktifkan.");
  EXPECT_EQ(files(), (Files{"Sound.rpf", "x.rpf"}));

  // Both states present: neither may take the other's name.
  writeFile(modsDir() / "a.rpf", "on");
  writeFile(modsDir() / "a.rpf.disabled", "off");
  EXPECT_EQ(mods->ToggleMod("a.rpf").msg, "File a.rpf.disabled sudah ada di folder mods.");
  EXPECT_EQ(mods->ToggleMod("a.rpf.disabled").msg, "File a.rpf sudah ada di folder mods.");
  EXPECT_EQ(readFile(modsDir() / "a.rpf"), "on");
  EXPECT_EQ(readFile(modsDir() / "a.rpf.disabled"), "off");

  EXPECT_EQ(mods->ToggleMod("ghost.rpf").msg, "File mod tidak ditemukan.");
}

TEST_F(ModsOps, UnsafeNamesAreRefusedBeforeTouchingAFile) {
  // Files a page-made path could reach if the names went through.
  writeFile(fs::path(tree.app()) / "x.rpf", "outside");
  fs::create_directories(modsDir() / "sub");
  writeFile(modsDir() / "sub" / "x.rpf", "nested");
  for (const char* name :
       {"..\\x.rpf", "../x.rpf", "sub\\x.rpf", "sub/x.rpf", "C:x.rpf", "x.rp", ""}) {
    EXPECT_EQ(mods->ToggleMod(name).msg, "Nama file mod tidak valid.") << name;
    EXPECT_EQ(mods->RemoveMod(name).msg, "Nama file mod tidak valid.") << name;
  }
  EXPECT_EQ(readFile(fs::path(tree.app()) / "x.rpf"), "outside");
  EXPECT_EQ(readFile(modsDir() / "sub" / "x.rpf"), "nested");
}

TEST_F(ModsOps, RemoveDeletesOnlyThatFile) {
  writeFile(modsDir() / "a.rpf", "1");
  writeFile(modsDir() / "b.rpf.disabled", "2");
  EXPECT_EQ(mods->RemoveMod("b.rpf.disabled").msg, "Mod b.rpf dihapus.");
  EXPECT_EQ(files(), (Files{"a.rpf"}));
  SettingsResult r = mods->RemoveMod("b.rpf.disabled");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg.rfind("Gagal menghapus mod: ", 0), 0u) << r.msg;
  fs::create_directories(modsDir() / "empty.rpf");
  EXPECT_FALSE(mods->RemoveMod("empty.rpf").ok);
  EXPECT_TRUE(fs::is_directory(modsDir() / "empty.rpf"));
}

TEST_F(ModsOps, AddCopiesTheChosenFileUnderItsName) {
  const std::string bytes(3 << 20, 'm');  // more than one copy chunk
  writeFile(outside / "pack.rpf", bytes);
  writeFile(outside / "old.rpf.disabled", "x");
  host.list().answers = {(outside / "pack.rpf").string(), std::string(),
                         (outside / "pack.rpf").string(), (outside / "old.rpf.disabled").string(),
                         Result<std::string>(fail("no display"))};

  // The folder is made on first use; a disabled twin does not block the add.
  fs::create_directories(modsDir());
  writeFile(modsDir() / "pack.rpf.disabled", "twin");
  SettingsResult r = mods->AddModFile();
  EXPECT_EQ(r.msg, "Mod pack.rpf berhasil ditambahkan.");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(readFile(modsDir() / "pack.rpf"), bytes);
  EXPECT_EQ(files(), (Files{"pack.rpf", "pack.rpf.disabled"}));
  ASSERT_FALSE(host.list().shown.empty());
  EXPECT_EQ(host.list().shown[0].title, "Pilih file Mod FiveM (.rpf)");
  ASSERT_EQ(host.list().shown[0].filters.size(), 1u);
  EXPECT_EQ(host.list().shown[0].filters[0].name, "Mod FiveM (*.rpf)");
  EXPECT_EQ(host.list().shown[0].filters[0].pattern, "*.rpf");

  r = mods->AddModFile();  // cancelled
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.msg, "");
  EXPECT_EQ(mods->AddModFile().msg, "Mod pack.rpf sudah ada di folder mods.");
  EXPECT_EQ(mods->AddModFile().msg, "Hanya file .rpf yang dapat ditambahkan.");
  r = mods->AddModFile();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg, "no display");
  EXPECT_EQ(readFile(outside / "pack.rpf"), bytes);
}

TEST_F(ModsOps, AddMakesTheMissingFolder) {
  writeFile(outside / "a.rpf", "a");
  host.list().answers = {(outside / "a.rpf").string()};
  EXPECT_TRUE(mods->AddModFile().ok);
  EXPECT_EQ(files(), (Files{"a.rpf"}));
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

TEST_F(ModsOps, ALockedLauncherRefusesEveryChange) {
  auto locked = lockedApp();
  Mods lockedMods(*locked.app, *locked.fivem);
  writeFile(modsDir() / "a.rpf", "a");
  for (const SettingsResult& r :
       {lockedMods.ToggleMod("a.rpf"), lockedMods.AddModFile(), lockedMods.RemoveMod("a.rpf")}) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind("Launcher terkunci", 0), 0u) << r.msg;
  }
  EXPECT_EQ(files(), (Files{"a.rpf"}));
}

TEST_F(ModsOps, ARunningFiveMRefusesEveryChangeButStillLists) {
  FiveMNamesLock shared(false);
  processes.fivemRunning = isFivemRunning;
  NamedProcess client("FiveM.exe");
  writeFile(modsDir() / "a.rpf", "a");
  writeFile(outside / "b.rpf", "b");
  host.list().answers = {(outside / "b.rpf").string()};

  ModList l = mods->GetMods();
  EXPECT_TRUE(l.running);
  EXPECT_EQ(l.items.size(), 1u);
  EXPECT_EQ(mods->ToggleMod("a.rpf").msg,
            "FiveM sedang terbuka. Tutup FiveM dulu sebelum mengubah mod.");
  EXPECT_EQ(mods->AddModFile().msg, "FiveM sedang terbuka. Tutup FiveM dulu sebelum menambah mod.");
  EXPECT_EQ(mods->RemoveMod("a.rpf").msg,
            "FiveM sedang terbuka. Tutup FiveM dulu sebelum menghapus mod.");
  EXPECT_EQ(files(), (Files{"a.rpf"}));
  EXPECT_TRUE(host.list().shown.empty());
}

}  // namespace
}  // namespace dalvo
