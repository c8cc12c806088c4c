/*
 * Checks how config.json is read, repaired and rewritten. loadConfigText turns text into a full
 * record: missing or retired values are replaced, and malformed text or a wrong type under a known
 * key gives the defaults for everything. ConfigStore puts this on a file: it loads when
 * constructed, writes on update() and stops writing after close(). A failed write leaves the old
 * file as it was, and an unreadable file is copied to config.json.bad before anything replaces it.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/hosts.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

using testing::TempDir;

const Config kDefaults = defaultConfig();

struct LoadCase {
  const char* name;
  const char* file;
  std::function<void(Config&)> expect;  // applied to the defaults: the expected record
};

// Test output names a case, never dumps its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadAndRepair : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadAndRepair, GivesTheRepairedRecord) {
  const LoadCase& c = GetParam();
  // A fresh copy for each case, so one case's edits cannot leak into the next.
  Config want = kDefaults;
  c.expect(want);
  EXPECT_EQ(loadConfigText(c.file), want) << c.name;
}

// A case whose function does nothing expects the plain defaults, either because the text was
// refused as a whole or because the repaired value equals the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadAndRepair,
    ::testing::Values(
        LoadCase{"empty object", "{}", [](Config&) {}},
        LoadCase{"malformed", "{\"theme\": \"violet\",", [](Config&) {}},
        LoadCase{"truncated write", "{\n  \"discords\": [\n    {\n      \"name\": \"K",
                 [](Config&) {}},
        LoadCase{"wrong type anywhere resets all",
                 R"({"theme":"violet","gates":[{"id":"x","port":"30120"}]})", [](Config&) {}},
        LoadCase{"top level not an object", "[1,2]", [](Config&) {}},
        LoadCase{"keys ignore letter case", R"({"THEME":"violet","FiveMDir":"/g/FiveM.app"})",
                 [](Config& c) {
                   c.theme = "violet";
                   c.fivemDir = "/g/FiveM.app";
                 }},
        LoadCase{"null gates", R"({"gates":null})", [](Config&) {}},
        LoadCase{"empty gates", R"({"gates":[]})", [](Config&) {}},
        LoadCase{
            "ports repaired",
            R"({"gates":[{"id":"a","port":0},{"id":"b","port":-5},{"id":"c"},{"id":"d","port":7777}]})",
            [](Config& c) {
              // 0, -5 and a missing port all become 30120, while 7777 stays. The list replaces the
              // default gates instead of being merged with them, and absent names and hosts stay
              // empty.
              c.gates = {{"a", "", "", 30120},
                         {"b", "", "", 30120},
                         {"c", "", "", 30120},
                         {"d", "", "", 7777}};
            }},
        LoadCase{"old two-gate default migrates",
                 R"({"gates":[{"id":"main","host":"MAIN.KULDOROLEPLAY.MY.ID","port":30120},
                              {"id":"inter","host":"alt.kuldoroleplay.my.id","port":30120}]})",
                 [](Config&) {}},
        LoadCase{"two gates in other order kept",
                 R"({"gates":[{"id":"inter","host":"alt.kuldoroleplay.my.id","port":1},
                              {"id":"main","host":"main.kuldoroleplay.my.id","port":2}]})",
                 [](Config& c) {
                   // The hosts are those of the old default, but the order and ports differ, so
                   // this counts as the player's own list and is kept.
                   c.gates = {{"inter", "", hosts::kGateAltHost, 1},
                              {"main", "", hosts::kGateMainHost, 2}};
                 }},
        LoadCase{
            "retired build replaced, others kept, none added",
            R"({"fivemSettings":[{"key":"DefaultBuild","value":"3258"},{"key":"X","value":"3258"}]})",
            [](Config& c) {
              // 3258 is replaced only under DefaultBuild; the same value under X belongs to
              // another setting and must survive.
              c.fivemSettings = {{"DefaultBuild", "3889"}, {"X", "3258"}};
            }},
        LoadCase{"unretired build kept",
                 R"({"fivemSettings":[{"key":"DefaultBuild","value":"3000"}]})",
                 [](Config& c) {
                   // 3000 is lower than the retired 3258 and is still kept, so a build is not
                   // replaced merely for being an older number.
                   c.fivemSettings = {{"DefaultBuild", "3000"}};
                 }},
        LoadCase{"retired cache domain",
                 R"({"cacheUrl":"https://dl.kuldocache.net/DalvoCache.zip"})", [](Config&) {}},
        LoadCase{"other cache kept", R"({"cacheUrl":"https://mirror.example.org/c.zip"})",
                 [](Config& c) { c.cacheUrl = "https://mirror.example.org/c.zip"; }},
        LoadCase{"retired metrics id", R"({"metricsId":"a9p3lz"})", [](Config&) {}},
        LoadCase{"retired invite replaced, name kept",
                 R"({"discords":[{"name":"Lama","url":"https://discord.gg/kuldoroleplay2023"}]})",
                 [](Config& c) {
                   // Only the address is swapped; the name the player gave the entry stays.
                   c.discords = {{"Lama", hosts::kDiscordInviteMain}};
                 }},
        LoadCase{"autoMin false kept distinct", R"({"autoMin":false})",
                 [](Config& c) { c.autoMin = false; }}),
    testing::CaseName());

// A value the parser would refuse, under a key the launcher does not read,
// must not cost the player the settings that are read.
TEST(ConfigStore, OddValuesUnderUnknownKeysKeepTheSettings) {
  const std::string kept = R"("fivemDir":"/g/FiveM.app","keptNick":"Budi")";
  // The first two overflow a double, which ends near 1.8e308. The third is not valid UTF-8, and
  // the last holds half of a surrogate pair, nested to show that the whole unknown value is
  // skipped.
  const std::string odd[] = {
      R"("future":1e400)",
      R"("future":)" + std::string(400, '1'),
      "\"future\":\"\xFF\xFE\"",
      R"("future":{"deep":["\ud800"]})",
  };
  for (const std::string& o : odd) {
    // The odd value comes first, so the reader has to get past it before it meets the settings to
    // keep.
    Config cfg = loadConfigText("{" + o + "," + kept + "}");
    EXPECT_EQ(cfg.fivemDir, "/g/FiveM.app") << o;
    EXPECT_EQ(cfg.keptNick, "Budi") << o;
  }
  // Under a key that is read, the file is still malformed.
  EXPECT_EQ(loadConfigText(R"({"keptNick":"\ud800","fivemDir":"/g"})"), kDefaults);
  EXPECT_EQ(loadConfigText(R"({"gates":[{"id":"a","port":1e400}],"fivemDir":"/g"})"), kDefaults);
}

TEST(ConfigStore, NoFileGivesDefaultsAndWritesNothingUntilAChange) {
  TempDir dir;
  // The folder sub does not exist yet, so the first write has to create it as well.
  const auto path = dir / "sub" / "config.json";
  ConfigStore store(path.string());
  EXPECT_EQ(store.get(), kDefaults);
  EXPECT_FALSE(std::filesystem::exists(path));
  store.update([](Config& c) { c.theme = "emerald"; });
  // The bytes on disk are exactly the encoder's output for the record in memory.
  EXPECT_EQ(testing::readFile(path), encodeConfig(store.get()));
}

TEST(ConfigStore, WritesTwoSpaceIndentFieldOrderAndNoTrailingNewline) {
  Config c = kDefaults;
  c.autoMin = false;
  std::string text = encodeConfig(c);
  // 17 characters: brace, newline, two spaces, ten for the quoted key, then colon, space and
  // bracket.
  EXPECT_EQ(text.substr(0, 17), "{\n  \"discords\": [");
  EXPECT_NE(text.back(), '\n');
  EXPECT_LT(text.find("\"keptNick\""), text.find("\"autoMin\": false"));
  EXPECT_EQ(text.find("\"theme\""), std::string::npos);  // omitted when empty
  EXPECT_EQ(loadConfigText(text), c);
}

TEST(ConfigStore, ClosedStoreKeepsChangesInMemoryOnly) {
  TempDir dir;
  const auto path = dir / "config.json";
  ConfigStore store(path.string());
  store.update([](Config& c) { c.theme = "crimson"; });
  store.close();
  // update() still returns the changed record, so a caller cannot tell from it that nothing was
  // written.
  Config after = store.update([](Config& c) { c.theme = "violet"; });
  EXPECT_EQ(after.theme, "violet");
  EXPECT_EQ(loadConfigText(testing::readFile(path)).theme, "crimson");
}

TEST(ConfigStore, FailedWriteLeavesThePreviousFileWhole) {
  TempDir dir;
  const auto path = dir / "config.json";
  ConfigStore store(path.string());
  store.update([](Config& c) { c.theme = "crimson"; });
  const std::string before = testing::readFile(path);
  Config after;
  {
    // The disk "fills up" halfway through the new text.
    testing::FileSizeLimit full(before.size() / 2);
    // violet is one letter shorter than crimson, so the new text is nearly as long as the old and
    // cannot fit in half its size. The limit ends with this block, before the file is read back.
    after = store.update([](Config& c) { c.theme = "violet"; });
  }
  EXPECT_EQ(after.theme, "violet");
  EXPECT_EQ(testing::readFile(path), before);
  // A new store has only the disk to go by, so it shows what the next start would load.
  EXPECT_EQ(ConfigStore(path.string()).get().theme, "crimson");
  EXPECT_EQ(testing::tempLeftovers(dir.path()), std::vector<std::string>{});
}

TEST(ConfigStore, ReadsOnlyARegularFileOfSaneSize) {
  TempDir dir;
  const auto path = dir / "config.json";
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      // Opening a FIFO for reading waits for a writer: the start would hang.
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      // Reading a device never ends.
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }},
      {"folder", [&] { std::filesystem::create_directory(path); }},
      {"over the size cap",
       [&] {
         // The JSON is valid and names a theme, so only the size, 18 bytes over the limit, can
         // make it load as the defaults.
         testing::writeFile(path, "{\"theme\":\"violet\"}" + std::string(kConfigFileLimit, ' '));
       }},
  };
  for (const Case& c : cases) {
    // Clears what the previous case planted. remove_all does not follow links, so the link goes
    // and /dev/zero stays.
    std::filesystem::remove_all(path);
    c.plant();
    EXPECT_EQ(ConfigStore(path.string()).get(), kDefaults) << c.name;
  }
  std::filesystem::remove_all(path);
  // 18 bytes of JSON plus the limit less 100 is 82 bytes below the cap.
  testing::writeFile(path, "{\"theme\":\"violet\"}" + std::string(kConfigFileLimit - 100, ' '));
  EXPECT_EQ(ConfigStore(path.string()).get().theme, "violet") << "just under the cap";
}

// One wrong value makes the whole file load as the defaults, which the next
// change writes over it: the player's file is kept whole beside it first,
// and the player is told once.
TEST(ConfigStore, AnUnreadableFileIsKeptAsBadBeforeTheDefaultsReplaceIt) {
  // Three ways to be unreadable: a string where a number belongs, text that breaks off, and an
  // object where a list belongs. Each also holds a valid setting that would be lost without the
  // copy.
  const std::string cases[] = {
      R"({"gates":[{"id":"home","host":"h.example","port":"30120"}],"keptNick":"Budi"})",
      "{\"keptNick\": \"Budi\",",
      R"({"disabledBinds":{"mapper":"keyboard"},"theme":"violet"})",
  };
  for (const std::string& text : cases) {
    TempDir dir;
    const auto path = dir / "config.json";
    const auto bad = dir / "config.json.bad";
    testing::writeFile(path, text);
    // An earlier copy is in the way on purpose: the newest unreadable file takes its place.
    testing::writeFile(bad, "an older unreadable file");
    ConfigStore store(path.string());
    EXPECT_EQ(store.get(), kDefaults) << text;
    EXPECT_EQ(testing::readFile(path), text) << "loading writes nothing over it";
    // No update has run yet, so the copy is made while the store loads.
    EXPECT_EQ(testing::readFile(bad), text);
    EXPECT_EQ(store.takeLoadNotice(),
              "config.json tidak bisa dibaca (isinya rusak atau ada nilai yang salah), jadi "
              "pengaturan bawaan yang dipakai. Isi lamanya disimpan di " +
                  bad.string() + ".");
    EXPECT_EQ(store.takeLoadNotice(), "") << "said once";
    // The change starts from the defaults and replaces the file; the copy beside it must stay as
    // it was.
    store.update([](Config& c) { c.theme = "emerald"; });
    EXPECT_EQ(loadConfigText(testing::readFile(path)).theme, "emerald");
    EXPECT_EQ(testing::readFile(bad), text);
    EXPECT_EQ(testing::tempLeftovers(dir.path()), std::vector<std::string>{});
  }
}

TEST(ConfigStore, AReadableOrMissingFileLeavesNoBadCopyAndNoNotice) {
  TempDir dir;
  const auto path = dir / "config.json";
  // The empty text stands for a missing file: nothing is written for it below, so the store finds
  // no file.
  for (const char* text : {"", R"({"theme":"violet"})"}) {
    // Removes what the previous round's update wrote. In the first round there is nothing to
    // remove, which is not an error.
    std::filesystem::remove(path);
    if (*text) testing::writeFile(path, text);
    ConfigStore store(path.string());
    EXPECT_EQ(store.takeLoadNotice(), "") << text;
    store.update([](Config& c) { c.theme = "emerald"; });
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json.bad")) << text;
  }
}

// While the unreadable file cannot be kept aside it is not overwritten
// either: changes stay in memory, as after a failed write.
TEST(ConfigStore, AnUnreadableFileThatCannotBeKeptIsNotOverwritten) {
  TempDir dir;
  const auto path = dir / "config.json";
  const auto bad = dir / "config.json.bad";
  const std::string text = R"({"keptNick":7})";
  testing::writeFile(path, text);
  // A folder with something in it blocks the name: a file cannot be renamed over it, and a plain
  // remove fails because it is not empty.
  std::filesystem::create_directories(bad / "in the way");
  ConfigStore store(path.string());
  EXPECT_EQ(store.takeLoadNotice(),
            "config.json tidak bisa dibaca (isinya rusak atau ada nilai yang salah), jadi "
            "pengaturan bawaan yang dipakai. Isi lamanya gagal disalin ke " +
                bad.string() +
                ", jadi config.json tidak ditimpa dan perubahan hanya berlaku sampai launcher "
                "ditutup.");
  // The change takes effect in memory, and the file still holds the player's only copy of the old
  // settings.
  EXPECT_EQ(store.update([](Config& c) { c.theme = "emerald"; }).theme, "emerald");
  EXPECT_EQ(testing::readFile(path), text);

  // Once the way is clear, the next change keeps the copy, then writes.
  std::filesystem::remove_all(bad);
  // The store has to remember that the copy is still owed and try again on each change. Writing
  // first would leave the new settings in the copy and lose the old ones.
  store.update([](Config& c) { c.theme = "violet"; });
  EXPECT_EQ(testing::readFile(bad), text);
  EXPECT_EQ(loadConfigText(testing::readFile(path)).theme, "violet");
}

TEST(ConfigStore, ARewriteKeepsTheFilesPermissionBits) {
  TempDir dir;
  const auto path = dir / "config.json";
  testing::writeFile(path, "{}");
  // Only the owner may read or write. A rewrite that puts a new file in place would get its mode
  // from the creating call and the umask, so the old bits have to be carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ConfigStore store(path.string());
  store.update([](Config& c) { c.theme = "violet"; });
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type; the mask 07777 leaves the permission bits with setuid,
  // setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace dalvo
