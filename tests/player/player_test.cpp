// The player's operations over real files in a FiveM tree: fivem.cfg edited
// and written back byte-exact except the change, the one-time backup, the
// disabled bindings in config.json, the server list cache, the bundle file
// through the dialogs, and the nickname.
#include "player/player.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/config.h"
#include "player/bundle.h"
#include "support/fivem_app.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Shared by the operations that write fivem.cfg. Each must refuse with this same text while FiveM
// runs.
const char* kRunning =
    "FiveM sedang terbuka. Tutup FiveM sepenuhnya dulu, karena FiveM menulis ulang fivem.cfg saat "
    "ditutup.";

// Runs a real Player against the fixture's files, with only the fetch of the resource list
// replaced. Tests steer that fetch through the fields below, even after the player is built.
class PlayerTest : public testing::FiveMAppTest {
 protected:
  void SetUp() override {
    // The base class comes first because it provides app and fivem, which the player is built on.
    FiveMAppTest::SetUp();
    PlayerPort port;
    // Reads the fixture's fields at call time and counts failed fetches too, so fetches shows
    // attempts, not successes.
    port.resFetch = [this](const std::string& id) -> Result<std::vector<std::string>> {
      ++fetches;
      fetchedId = id;
      if (!fetchError.empty()) return fail(fetchError);
      return resources;
    };
    player = std::make_unique<Player>(*app, *fivem, port);
  }
  void TearDown() override {
    // The player was given app and fivem by reference, so it goes before the base class takes them
    // down.
    player.reset();
    FiveMAppTest::TearDown();
  }
  std::string cfg() const { return tree.fivemCfg(); }
  bool hasBackup() const { return fs::exists(cfg() + ".dalvobak"); }

  std::unique_ptr<Player> player;
  // The spaces around MyRes are deliberate: names from the list must still match the rbind lines.
  std::vector<std::string> resources{" MyRes ", "phone"};
  std::string fetchError;
  std::string fetchedId;
  int fetches = 0;
};

TEST_F(PlayerTest, SaveKeepsEveryOtherByteAndLineEnding) {
  for (const std::string nl : {"\r\n", "\n"}) {
    SCOPED_TRACE(nl == "\n" ? "LF" : "CRLF");
    // The backup is made only once, so the one from the CRLF round would stay and fail the LF
    // round's comparison.
    fs::remove(cfg() + ".dalvobak");
    app->config().update([](Config& c) { c.disabledBinds.clear(); });
    const std::string before = "// mine" + nl + "unbindall" + nl + "bind keyboard f1 \"e tablet\"" +
                               nl + "rbind res KEYBOARD F2 \"+x\"" + nl + "bind KEYBOARD F3 e hp" +
                               nl + "set cl_x 1" + nl;
    writeFile(cfg(), before);

    auto list = player->GetKeybinds();
    EXPECT_TRUE(list.ok && list.exists);
    EXPECT_EQ(list.path, cfg());
    // Only the two bind lines are listed. The rbind line belongs to a resource and is left to the
    // server bindings.
    ASSERT_EQ(list.items.size(), 2u);
    list.items[1].disabled = true;  // switch F3 off
    list.items.push_back({"mouse_button", "mouse_extrabtn1", "e radio", false});
    const auto r = player->SaveKeybinds(list.items);
    EXPECT_EQ(r.msg, "Tersimpan: 2 aktif, 1 nonaktif.");
    EXPECT_TRUE(r.ok);
    // The active bindings are written as one block where the first bind line stood, in upper case
    // and with quoted commands. The line of the disabled F3 disappears, and the lines between them
    // keep their order and bytes.
    EXPECT_EQ(readFile(cfg()), "// mine" + nl + "unbindall" + nl + "bind KEYBOARD F1 \"e tablet\"" +
                                   nl + "bind MOUSE_BUTTON MOUSE_EXTRABTN1 \"e radio\"" + nl +
                                   "rbind res KEYBOARD F2 \"+x\"" + nl + "set cl_x 1" + nl);
    EXPECT_EQ(readFile(cfg() + ".dalvobak"), before);
    EXPECT_FALSE(fs::exists(cfg() + ".tmp"));

    // The switched-off binding lives in config.json and comes back last.
    EXPECT_EQ(app->config().get().disabledBinds,
              (std::vector<Keybind>{{"KEYBOARD", "F3", "e hp", true}}));
    // The two active bindings come from the file and the third from config.json.
    auto again = player->GetKeybinds();
    ASSERT_EQ(again.items.size(), 3u);
    EXPECT_EQ(again.items[2], (Keybind{"KEYBOARD", "F3", "e hp", true}));

    // A second save never refreshes the backup.
    again.items.erase(again.items.begin());
    EXPECT_TRUE(player->SaveKeybinds(again.items).ok);
    EXPECT_EQ(readFile(cfg() + ".dalvobak"), before);
  }
}

TEST_F(PlayerTest, MissingFileIsCreatedOnlyForActiveBindings) {
  // The folder goes as well, so the first save with an active binding has to create both folder
  // and file.
  fs::remove_all(fs::path(cfg()).parent_path());
  // An empty device means KEYBOARD. With nothing active there is nothing to put in the file, so
  // only config.json changes.
  auto r = player->SaveKeybinds({{"", "F1", "x", true}});
  EXPECT_EQ(r.msg, "Tersimpan: 0 aktif, 1 nonaktif.");
  EXPECT_FALSE(fs::exists(cfg()));
  auto list = player->GetKeybinds();
  EXPECT_TRUE(list.ok);
  EXPECT_FALSE(list.exists);
  EXPECT_EQ(list.items.size(), 1u);

  // A save replaces the whole set. F1 isn't in this list, so it also leaves the stored disabled
  // bindings.
  EXPECT_TRUE(player->SaveKeybinds({{"", "F2", "y", false}}).ok);
  EXPECT_EQ(readFile(cfg()), "bind KEYBOARD F2 \"y\"\r\n");
  // There was no earlier file to keep.
  EXPECT_FALSE(hasBackup());
  EXPECT_TRUE(app->config().get().disabledBinds.empty());
}

TEST_F(PlayerTest, RefusalsWriteNothing) {
  const std::string before = "bind KEYBOARD F1 \"a\"\n";
  writeFile(cfg(), before);
  const std::vector<Keybind> list{{"", "F2", "b", false}, {"", "F3", "c", true}};

  running = true;
  EXPECT_EQ(player->SaveKeybinds(list).msg, kRunning);
  EXPECT_EQ(player->SetNickname("Budi").msg, kRunning);
  // Validation comes before the running test.
  EXPECT_EQ(player->SaveKeybinds({{"", "F2", "", false}}).msg, "perintah untuk tombol F2 kosong");
  running = false;

  // A separate app in the locked state. The player built on it is declared after it and so is
  // destroyed first.
  auto locked = lockedApp();
  Player lockedPlayer(*locked.app, *locked.fivem);
  const std::string lockedMsg = locked.app->lockedMsg();
  EXPECT_EQ(lockedPlayer.SaveKeybinds(list).msg, lockedMsg);
  EXPECT_EQ(lockedPlayer.ImportKeybinds().msg, lockedMsg);
  EXPECT_EQ(lockedPlayer.SetNickname("Budi").msg, lockedMsg);

  // Checked once after all the refusals: neither the file nor the disabled list, which a save
  // would have filled with F3, has changed.
  EXPECT_EQ(readFile(cfg()), before);
  EXPECT_TRUE(app->config().get().disabledBinds.empty());
}

TEST_F(PlayerTest, ServerBindingsUseTheCachedResourceList) {
  const std::string before =
      "rbind other KEYBOARD F1 \"+x\"\r\nrbind MyRes keyboard f2 +open\r\nrbind phone KEYBOARD M "
      "\"+phone\"\r\n";
  writeFile(cfg(), before);
  // This id must reach the fetch unchanged.
  app->config().update([](Config& c) { c.metricsId = "abc123"; });

  auto list = player->GetDalvoKeybinds();
  ASSERT_TRUE(list.ok) << list.error;
  EXPECT_EQ(fetchedId, "abc123");
  // The line of the resource "other" is filtered out because the fetched list doesn't name it.
  ASSERT_EQ(list.items.size(), 2u);
  // The MyRes line has a lower-case key and no quotes, yet saving it unedited isn't a change. It
  // keeps its form and no backup is made.
  EXPECT_EQ(player->SaveDalvoKeybinds(list.items).msg, "Tidak ada perubahan.");
  EXPECT_FALSE(hasBackup());

  // The key is trimmed and put in upper case on saving. Only the edited line is written anew,
  // which is when its command gains quotes.
  list.items[0].key = " f6 ";
  auto r = player->SaveDalvoKeybinds(list.items);
  EXPECT_EQ(r.msg, "Keybind tersimpan.");
  EXPECT_EQ(readFile(cfg()),
            "rbind other KEYBOARD F1 \"+x\"\r\nrbind MyRes KEYBOARD F6 \"+open\"\r\nrbind phone "
            "KEYBOARD M \"+phone\"\r\n");
  EXPECT_EQ(readFile(cfg() + ".dalvobak"), before);
  EXPECT_EQ(fetches, 1);  // one fetch serves ten minutes

  // Stale copy when a refresh fails.
  clock.advance(std::chrono::seconds(601));
  fetchError = "timeout";
  // 601 seconds is just past the ten minutes, so a fetch is tried and fails, and the old list is
  // used instead of an error.
  EXPECT_TRUE(player->GetDalvoKeybinds().ok);
  EXPECT_EQ(fetches, 2);

  // FiveM appended a server line since the page loaded.
  writeFile(cfg(), readFile(cfg()) + "rbind phone KEYBOARD N \"+call\"\r\n");
  list.items[0].key = "F7";
  // The page has two rows, but the file now has three lines of listed resources. Rows can't be
  // matched to lines with certainty, so the save is refused.
  EXPECT_EQ(player->SaveDalvoKeybinds(list.items).msg, "daftar keybind berubah, muat ulang dulu");

  running = true;
  // The rows are still out of date here, so this also shows that the running test comes before the
  // comparison with the file.
  EXPECT_EQ(player->SaveDalvoKeybinds(list.items).msg, kRunning);
}

TEST_F(PlayerTest, ServerListFailures) {
  fetchError = "timeout";
  // No list was fetched before, so there is no old copy to fall back on and the error comes
  // through.
  auto list = player->GetDalvoKeybinds();
  EXPECT_FALSE(list.ok);
  EXPECT_EQ(list.error, "gagal mengambil daftar resource dari 5metrics: timeout");
  EXPECT_EQ(player->SaveDalvoKeybinds({}).msg,
            "gagal mengambil daftar resource dari 5metrics: timeout");
  fetchError.clear();
  resources.clear();
  // A failure isn't remembered: the next call fetches again at once. An empty list counts as an
  // error too, since it would hide each binding.
  EXPECT_EQ(player->GetDalvoKeybinds().error, "daftar resource dari 5metrics kosong");
  resources = {"phone"};
  auto ok = player->GetDalvoKeybinds();  // no fivem.cfg yet
  EXPECT_TRUE(ok.ok);
  EXPECT_TRUE(ok.items.empty());
  // A missing fivem.cfg is an empty list when reading, but an error when saving, because there are
  // no lines to edit.
  EXPECT_EQ(player->SaveDalvoKeybinds({}).msg.rfind("Gagal membaca fivem.cfg: ", 0), 0u);
}

TEST_F(PlayerTest, BundleThroughTheDialogs) {
  const std::string file = (tree.root() / "export" / "mine.json").string();
  fs::create_directories(fs::path(file).parent_path());
  // The path the next dialog will answer with. An empty string stands for a cancelled dialog.
  host.list().answers = {file};
  auto r = player->ExportKeybinds({{"", "F1", "e tablet", true}}, {{"MyRes", "", "m", "+phone"}});
  EXPECT_EQ(r.msg, "Keybinds berhasil di-export (1 global, 1 server).");
  ASSERT_EQ(host.list().shown.size(), 1u);
  EXPECT_EQ(host.list().shown[0].title, "Export Keybinds ke JSON");
  EXPECT_EQ(host.list().shown[0].defaultName, "dalvo-keybinds.json");

  host.list().answers = {file};
  auto in = player->ImportKeybinds();
  EXPECT_EQ(in.msg,
            "Berhasil memuat 1 global & 1 server keybind. Klik Simpan Keybind untuk menerapkan.");
  ASSERT_TRUE(in.ok && in.global && in.server);
  // The empty device comes back as KEYBOARD, and the disabled mark survives the export and import.
  EXPECT_EQ(*in.global, (std::vector<Keybind>{{"KEYBOARD", "F1", "e tablet", true}}));
  EXPECT_FALSE(fs::exists(cfg()));  // nothing written by an import

  // Cancelled dialogs.
  host.list().answers = {std::string()};
  EXPECT_EQ(player->ExportKeybinds({}, {}).msg, "");
  host.list().answers = {std::string()};
  EXPECT_TRUE(player->ImportKeybinds().cancelled);

  // Size limit: exactly 1 MB is read, one byte more is refused.
  std::string body = R"({"global":[]})";
  // Spaces after the JSON text don't change its meaning, so the file reaches an exact size while
  // staying valid. Only the size can then decide the result.
  writeFile(file, body + std::string(kMaxBundleBytes - body.size(), ' '));
  host.list().answers = {file};
  EXPECT_TRUE(player->ImportKeybinds().ok);
  writeFile(file, body + std::string(kMaxBundleBytes - body.size() + 1, ' '));
  host.list().answers = {file};
  EXPECT_EQ(player->ImportKeybinds().msg, "File terlalu besar (maksimal 1 MB).");

  host.list().answers = {file + ".missing"};
  EXPECT_EQ(player->ImportKeybinds().msg.rfind("Gagal membaca file: ", 0), 0u);

  // An invalid bundle hands nothing back; an export of invalid rows asks nothing.
  writeFile(file, R"({"global":[{"key":"F1","command":"a;quit"}]})");
  host.list().answers = {file};
  auto bad = player->ImportKeybinds();
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.global.has_value());
  // Counted before the export and compared after it, to show that 201 rows are refused before a
  // dialog opens.
  const size_t shown = host.list().shown.size();
  EXPECT_EQ(player->ExportKeybinds(std::vector<Keybind>(201, Keybind{"", "F1", "x", true}), {}).msg,
            "terlalu banyak keybind (maksimal 200)");
  EXPECT_EQ(host.list().shown.size(), shown);
}

TEST_F(PlayerTest, NicknameInFivemCfg) {
  fs::remove_all(fs::path(cfg()).parent_path());
  auto info = player->GetNickname();
  EXPECT_TRUE(info.ok);
  EXPECT_FALSE(info.exists);
  // fivem.cfg is named as the source even when the file doesn't exist.
  EXPECT_EQ(info.source, "fivem.cfg");

  // No storage folder of FiveM's game UI in the tree.
  EXPECT_EQ(player->SetNickname("  Budi  ").msg,
            "Tersimpan ke fivem.cfg. Settings FiveM belum punya data, jadi tidak diubah.");
  EXPECT_EQ(readFile(cfg()), "seta \"cl_nickname\" \"Budi\"\r\n");
  EXPECT_FALSE(hasBackup());
  info = player->GetNickname();
  EXPECT_EQ(info.value, "Budi");
  EXPECT_EQ(info.cfgValue, "Budi");
  EXPECT_TRUE(info.exists);

  writeFile(cfg(), "a\nset cl_nickname Budi\nseta cl_nickname \"x\"\n");
  // The first line decides even though its unquoted value reads as empty. The "x" on the later
  // line isn't used instead.
  EXPECT_EQ(player->GetNickname().cfgValue, "");
  EXPECT_TRUE(player->SetNickname("Ani").ok);
  EXPECT_EQ(readFile(cfg()), "a\nseta \"cl_nickname\" \"Ani\"\n");
  // The first backup in this test, since the earlier write found no file. It holds both old lines,
  // which the write merged into one.
  EXPECT_EQ(readFile(cfg() + ".dalvobak"), "a\nset cl_nickname Budi\nseta cl_nickname \"x\"\n");

  EXPECT_EQ(player->SetNickname("Bu;di").msg,
            "nickname tidak boleh berisi tanda kutip (\"), garis miring terbalik (\\), titik koma "
            "(;), atau karakter kontrol");
  // A blank name is a request to remove the line here, although the nickname rules themselves
  // refuse a blank name.
  EXPECT_TRUE(player->SetNickname(" ").ok);  // removal
  EXPECT_EQ(readFile(cfg()), "a\n");
}

TEST_F(PlayerTest, KeptNicknameAtConnect) {
  // An empty message means there was nothing to do, here because no nickname is kept.
  EXPECT_EQ(player->applyKeptNickname(), "");
  EXPECT_EQ(player->KeepNickname(" Budi ").msg,
            "Nickname \"Budi\" disimpan untuk server. Dipasang otomatis saat Connect.");
  EXPECT_EQ(app->config().get().keptNick, "Budi");
  EXPECT_EQ(player->GetNickname().kept, "Budi");

  running = true;
  // The kept name is only put off: it stays in the config, and the same call applies it once FiveM
  // is closed.
  EXPECT_EQ(player->applyKeptNickname(),
            "Nickname \"Budi\" belum dipasang karena FiveM sedang terbuka.");
  EXPECT_FALSE(fs::exists(cfg()));
  running = false;
  EXPECT_EQ(player->applyKeptNickname(), "Nickname diatur ke \"Budi\".");
  EXPECT_EQ(readFile(cfg()), "seta \"cl_nickname\" \"Budi\"\r\n");
  EXPECT_EQ(player->applyKeptNickname(), "");  // already in force

  // Set directly in the config, so the check in KeepNickname is skipped. applyKeptNickname has to
  // check the name again before writing it.
  app->config().update([](Config& c) { c.keptNick = "Bu\"di"; });
  EXPECT_EQ(player->applyKeptNickname().rfind("Nickname Keep tidak valid: ", 0), 0u);
  EXPECT_EQ(player->RemoveKeptNickname().msg, "Keep for server dihapus.");
  EXPECT_EQ(app->config().get().keptNick, "");
}

}  // namespace
}  // namespace dalvo
