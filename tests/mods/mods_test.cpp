/*
 * Checks the mods rules at two levels: the free functions on a temporary folder, and the Mods
 * operations through the ModsOps fixture. Whether a mod is on is kept nowhere but in its file
 * name, where a .disabled ending means off, so most checks read the folder again after a call. The
 * fixture's host hands out queued dialog answers in order, one for each add that reaches the
 * dialog. Refusals are checked by their message and, in many cases, by the files left untouched,
 * so the order of the checks inside an operation matters as well as the result.
 */
#include "mods/mods.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fivem/processes.h"
#include "mods_test.h"
#include "platform/files.h"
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

// A safe name has no path part and ends in .rpf or .rpf.disabled in any letter case. Two dots in a
// row are refused even inside a bare name, as x..rpf shows.
TEST(ModNames, OnlyBareModFileNamesAreSafe) {
  struct Case {
    std::string name;
    bool safe;
  };
  // The name with a zero byte is built with its length, 6. Without it the string would end after
  // the x and be refused for lacking the ending, not for the zero byte.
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
  // From here on come entries that must not be listed: another ending, an unfinished copy, and a
  // folder that carries a mod's name.
  writeFile(dir / "notes.txt", "");
  writeFile(dir / "half.rpf.part", "");
  fs::create_directories(dir / "folder.rpf");

  auto items = listModsInDir(dir.str());
  ASSERT_TRUE(items) << items.error();
  std::vector<std::tuple<std::string, std::string, std::int64_t, bool>> got;
  for (const ModItem& m : *items) got.emplace_back(m.name, m.file, m.size, m.enabled);
  // a.rpf and a.rpf.disabled share a shown name; their order is free.
  if (std::get<1>(got[0]) == "a.rpf.disabled") std::swap(got[0], got[1]);
  // The order ignores letter case: by bytes, Blood.RPF would come before a.rpf. The shown name
  // drops the disabled ending in any case but otherwise keeps its spelling, and the sizes are the
  // lengths written above.
  const decltype(got) want = {{"a.rpf", "a.rpf", 0, true},
                              {"a.rpf", "a.rpf.disabled", 3, false},
                              {"Blood.RPF", "Blood.RPF", 1, true},
                              {"x.rpf", "x.rpf.DISABLED", 2, false},
                              {"zeta.rpf", "zeta.rpf", 5, true}};
  EXPECT_EQ(got, want);

  // A folder that does not exist counts as having no mods. Something else in the folder's place,
  // like the plain file below, is an error.
  auto missing = listModsInDir((dir / "nothing").string());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  writeFile(dir / "plain", "");
  EXPECT_FALSE(listModsInDir((dir / "plain").string()));
}

// Covers three outcomes that callers must keep apart: true when the file was moved, false when the
// destination is taken, and an error when the rename could not be done, here because the source is
// missing.
TEST(RenameNoReplace, NeverReplacesAnExistingFile) {
  TempDir dir;
  writeFile(dir / "from", "new");
  writeFile(dir / "to", "old");
  auto r = platform::renameNoReplace((dir / "from").string(), (dir / "to").string());
  ASSERT_TRUE(r) << r.error();
  // r itself says that the call worked, and *r says whether the file moved. A taken name is an
  // ordinary answer, not an error.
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

// A folder is refused before anything is read.
TEST(ModCopy, AFolderIsNotCopied) {
  TempDir dir;
  const fs::path mods = dir / "mods";
  fs::create_directories(dir / "folder.rpf");
  const SettingsResult r = copyModIntoDir((dir / "folder.rpf").string(), mods.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg, "Gagal membuka file sumber: open " + (dir / "folder.rpf").string() +
                       ": not a regular file");
  // Accepts either no mods folder or an empty one. exists() has to come first, because is_empty()
  // throws on a missing path.
  EXPECT_FALSE(fs::exists(mods) && !fs::is_empty(mods));
}

TEST(ModNames, WhatWindowsCannotNameIsRefused) {
  struct Case {
    std::string name;
    bool allowed;
  };
  // Device names are judged by the part before the first dot, with trailing spaces dropped, so
  // prn.tar.rpf and "NUL .rpf" are refused while com10.rpf and lpt0.rpf pass. The bytes C2 B9 are
  // a superscript one, which Windows takes as a digit in COM names. The \x1f literal is split
  // because a hex escape takes in every hex digit that follows, and the b would become part of it.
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
#ifndef _WIN32
    // Where the file exists, the refusal cannot come from a missing source. On Windows it does not
    // exist and the same message is expected, so the name has to be checked before the source is
    // opened.
    writeFile(dir / name, "m");  // Windows cannot make these files at all
#endif
    const SettingsResult r = copyModIntoDir((dir / name).string(), (dir / "mods").string());
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.msg, "Nama file " + std::string(name) +
                         " tidak bisa dipakai di Windows (nama perangkat seperti CON, NUL, COM1 "
                         "atau LPT1, karakter <>:\"|?*, atau titik/spasi di akhir nama). Ganti "
                         "nama file mod dulu, lalu tambahkan lagi.")
        << name;
  }
  // The refusal also comes before the mods folder is created.
  EXPECT_FALSE(fs::exists(dir / "mods"));
}

TEST_F(ModsOps, ListWithoutAModsFolderAndWithoutFiveM) {
  ModList l = mods->GetMods();
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.dir, modsDir().string());
  EXPECT_TRUE(l.items.empty());
  // ordered_json keeps the fields in the order they were added, so this fixes their order in the
  // output too. The path goes through dump() because a Windows path has backslashes that need
  // escaping.
  EXPECT_EQ(nlohmann::ordered_json(l).dump(), R"({"ok":true,"dir":)" +
                                                  nlohmann::json(modsDir().string()).dump() +
                                                  R"(,"running":false,"items":[]})");

  // The same Mods object is used before and after the install is removed, so the location must be
  // looked up again on each call and not remembered.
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
  // Comparing the whole folder shows that the file was renamed, with no copy left under the old
  // name.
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
  // Each message names the file that is in the way, not the one that was asked for. The contents
  // checked below show that neither file replaced the other.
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
  // Both kinds of slash are tried on every platform, since a backslash is an ordinary name
  // character outside Windows and would not be seen as a path there.
  for (const char* name :
       {"..\\x.rpf", "../x.rpf", "sub\\x.rpf", "sub/x.rpf", "C:x.rpf", "x.rp", ""}) {
    EXPECT_EQ(mods->ToggleMod(name).msg, "Nama file mod tidak valid.") << name;
    EXPECT_EQ(mods->RemoveMod(name).msg, "Nama file mod tidak valid.") << name;
  }
  // ../x.rpf and sub/x.rpf would lead to these two files, so their contents show that neither was
  // renamed or deleted.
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
  // rfind with position 0 tests for a prefix. What follows it is the reason for the failure, which
  // is not compared.
  EXPECT_EQ(r.msg.rfind("Gagal menghapus mod: ", 0), 0u) << r.msg;
  // A plain remove also deletes an empty folder, so RemoveMod has to tell a folder from a file
  // before it deletes.
  fs::create_directories(modsDir() / "empty.rpf");
  EXPECT_FALSE(mods->RemoveMod("empty.rpf").ok);
  EXPECT_TRUE(fs::is_directory(modsDir() / "empty.rpf"));
}

TEST_F(ModsOps, AddCopiesTheChosenFileUnderItsName) {
  const std::string bytes(3 << 20, 'm');  // more than one copy chunk
  writeFile(outside / "pack.rpf", bytes);
  writeFile(outside / "old.rpf.disabled", "x");
  // One answer for each AddModFile call below, in this order: a copy that works, a cancelled
  // dialog (the empty string), the same file again, a file with the wrong ending, and a dialog
  // that fails.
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

  // Cancelling counts as success with an empty message, so it must not be treated as a refusal.
  r = mods->AddModFile();  // cancelled
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.msg, "");
  EXPECT_EQ(mods->AddModFile().msg, "Mod pack.rpf sudah ada di folder mods.");
  // old.rpf.disabled is a name that ToggleMod and RemoveMod would accept, but adding takes only
  // names that end in .rpf.
  EXPECT_EQ(mods->AddModFile().msg, "Hanya file .rpf yang dapat ditambahkan.");
  r = mods->AddModFile();
  EXPECT_FALSE(r.ok);
  // An error from the dialog itself reaches the caller unchanged, with no prefix.
  EXPECT_EQ(r.msg, "no display");
  // The source still has its bytes, so adding copies the file and does not move it.
  EXPECT_EQ(readFile(outside / "pack.rpf"), bytes);
}

TEST_F(ModsOps, AddMakesTheMissingFolder) {
  writeFile(outside / "a.rpf", "a");
  // No step here makes the mods folder first, so the add has to create it before it copies.
  host.list().answers = {(outside / "a.rpf").string()};
  EXPECT_TRUE(mods->AddModFile().ok);
  EXPECT_EQ(files(), (Files{"a.rpf"}));
}

TEST_F(ModsOps, ALockedLauncherRefusesEveryChange) {
  auto locked = lockedApp();
  Mods lockedMods(*locked.app, *locked.fivem);
  writeFile(modsDir() / "a.rpf", "a");
  // The three calls run in order while the list is built, before the first check in the loop body.
  for (const SettingsResult& r :
       {lockedMods.ToggleMod("a.rpf"), lockedMods.AddModFile(), lockedMods.RemoveMod("a.rpf")}) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind("Launcher terkunci", 0), 0u) << r.msg;
  }
  // a.rpf is both present and enabled, so the refused toggle and remove stopped before they
  // touched it.
  EXPECT_EQ(files(), (Files{"a.rpf"}));
}

TEST_F(ModsOps, ARunningFiveMRefusesEveryChangeButStillLists) {
  // Held in shared mode because this test starts a FiveM-named child of its own. A test that
  // expects no such process takes the same lock exclusively.
  FiveMNamesLock shared(false);
  // Puts the real process check into the fixture, so the child started on the next line is what
  // makes FiveM count as running.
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
  // An answer was queued, yet no dialog was shown: the add must check for a running FiveM before
  // it asks the user for a file.
  EXPECT_TRUE(host.list().shown.empty());
}

}  // namespace
}  // namespace dalvo
