#include "fivem/backup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fivem/cfg_document.h"
#include "support/fivem_app.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FiveMAppTest;
using testing::FiveMTree;
using testing::readFile;
using testing::writeFile;

TEST(CommitCfg, CreatesTheFolderForANewFileWithoutABackup) {
  FiveMTree t;
  const fs::path path = t.root() / "Roaming2" / "CitizenFX" / "fivem.cfg";
  ASSERT_TRUE(commitCfg(path.string(), "", false, "bind KEYBOARD F1 \"e\"\r\n").ok());
  EXPECT_EQ(readFile(path), "bind KEYBOARD F1 \"e\"\r\n");
  EXPECT_FALSE(fs::exists(path.string() + ".dalvobak"));
}

TEST(CommitCfg, KeepsTheFirstVersionAsTheBackup) {
  FiveMTree t;
  const std::string path = t.fivemCfg();
  writeFile(path, "v1");
  ASSERT_TRUE(commitCfg(path, "v1", true, "v2").ok());
  ASSERT_TRUE(commitCfg(path, "v2", true, "v3").ok());
  EXPECT_EQ(readFile(path), "v3");
  EXPECT_EQ(readFile(path + ".dalvobak"), "v1");
  EXPECT_EQ(testing::tempLeftovers(fs::path(path).parent_path()), std::vector<std::string>{});
}

TEST(CommitCfg, AFolderThatCannotBeMadeFailsTheWrite) {
  FiveMTree t;
  // A file stands where the new file's folder must go.
  writeFile(t.root() / "blocked", "x");
  EXPECT_FALSE(
      commitCfg((t.root() / "blocked" / "CitizenFX" / "f.cfg").string(), "", false, "x").ok());
}

TEST(RestoreBackupFile, CopiesTheBackupBackAndKeepsIt) {
  FiveMTree t;
  const std::string path = t.gtaSettings();
  writeFile(path, "new");
  Status missing = restoreBackupFile(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "file cadangan (.dalvobak) tidak ditemukan");
  EXPECT_EQ(readFile(path), "new");

  writeFile(path + ".dalvobak", "original");
  ASSERT_TRUE(restoreBackupFile(path).ok());
  ASSERT_TRUE(restoreBackupFile(path).ok());
  EXPECT_EQ(readFile(path), "original");
  EXPECT_EQ(readFile(path + ".dalvobak"), "original");
}

class Backups : public FiveMAppTest {};

TEST_F(Backups, StatusShowsEachFilesBackup) {
  EXPECT_EQ(nlohmann::ordered_json(fivem->GetBackupStatus()).dump(),
            R"({"hasCfgBak":false,"hasIniBak":false,"hasGfxBak":false,"running":false})");
  writeFile(tree.fivemCfg() + ".dalvobak", "x");
  fs::create_directories(tree.gtaSettings() + ".dalvobak");  // a folder is no backup
  writeFile(tree.ini() + ".dalvobak", "x");
  running = true;
  BackupStatus st = fivem->GetBackupStatus();
  EXPECT_TRUE(st.hasCfgBak);
  EXPECT_TRUE(st.hasIniBak);
  EXPECT_FALSE(st.hasGfxBak);
  EXPECT_TRUE(st.running);

  // Without a FiveM folder there is no CitizenFX.ini to speak of.
  fs::remove_all(tree.install());
  EXPECT_FALSE(fivem->GetBackupStatus().hasIniBak);
}

TEST_F(Backups, RestoreAnswersPerKind) {
  writeFile(tree.fivemCfg(), "cfg new");
  writeFile(tree.fivemCfg() + ".dalvobak", "cfg old");
  writeFile(tree.gtaSettings(), "gfx new");
  writeFile(tree.gtaSettings() + ".dalvobak", "gfx old");
  writeFile(tree.ini(), "ini new");

  struct Case {
    const char* kind;
    SettingsResult want;
  };
  const Case cases[] = {
      {"cfg", {true, "fivem.cfg berhasil dikembalikan ke cadangan asli."}},
      {"gfx", {true, "gta5_settings.xml berhasil dikembalikan ke cadangan asli."}},
      {"ini", {false, "Gagal memulihkan CitizenFX.ini: file cadangan (.dalvobak) tidak ditemukan"}},
      {"INI", {false, "Jenis cadangan tidak dikenal."}},
      {" cfg", {false, "Jenis cadangan tidak dikenal."}},
  };
  for (const Case& c : cases) {
    SettingsResult r = fivem->RestoreBackup(c.kind);
    EXPECT_EQ(r.ok, c.want.ok) << c.kind;
    EXPECT_EQ(r.msg, c.want.msg) << c.kind;
  }
  EXPECT_EQ(readFile(tree.fivemCfg()), "cfg old");
  EXPECT_EQ(readFile(tree.gtaSettings()), "gfx old");
  EXPECT_EQ(readFile(tree.ini()), "ini new");

  writeFile(tree.ini() + ".dalvobak", "ini old");
  SettingsResult r = fivem->RestoreBackup("ini");
  EXPECT_EQ(r.msg, "CitizenFX.ini berhasil dikembalikan ke cadangan asli.");
  EXPECT_EQ(readFile(tree.ini()), "ini old");

  fs::remove_all(tree.install());
  r = fivem->RestoreBackup("ini");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg, "Folder FiveM Application Data belum dipilih.");
}

TEST_F(Backups, RestoreRefusesWhileFiveMRuns) {
  writeFile(tree.fivemCfg(), "cfg new");
  writeFile(tree.fivemCfg() + ".dalvobak", "cfg old");
  running = true;
  SettingsResult r = fivem->RestoreBackup("cfg");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg, "FiveM sedang terbuka. Tutup FiveM dulu sebelum mengembalikan cadangan.");
  EXPECT_EQ(readFile(tree.fivemCfg()), "cfg new");
}

}  // namespace
}  // namespace dalvo
