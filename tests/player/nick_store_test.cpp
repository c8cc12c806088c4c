// The nickname override in FiveM's UI storage, on real LevelDB databases made
// at test time in FiveM's folder layout.
#include "player/nick_store.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "fivem/processes.h"
#include "nick_store_test.h"
#include "player/player.h"
#include "support/case_name.h"
#include "support/fivem_app.h"
#include "support/fivem_tree.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::CaseName;
using testing::TempDir;

// Gives the database's files one shared time, so the order the tests expect doesn't depend on
// which file's time stands for the folder.
void setFreshness(const std::string& dir, fs::file_time_type t) {
  for (const auto& e : fs::directory_iterator(dir)) fs::last_write_time(e.path(), t);
}

// text is UTF-8 and bytes is its stored form. Each row is checked in both directions, so a row
// must be the exact encoding of its text, not just something that decodes to it.
struct EncodingCase {
  std::string name, text, bytes;
};

class LocalStorageValue : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(LocalStorageValue, RoundTrips) {
  EXPECT_EQ(encodeLocalStorageValue(GetParam().text), GetParam().bytes);
  EXPECT_EQ(decodeLocalStorageValue(GetParam().bytes), GetParam().text);
}

// The first byte selects the form: 1 for one byte per character, 0 for 16-bit units with the low
// byte first. One character above U+00FF moves the whole text to the second form, so é becomes E9
// 00 beside 名 (U+540D) as 0D 54. 😀 is the pair D83D DE00. Values with zero bytes need an explicit
// length, or the string would stop at the first one. "\x01" stands apart from "Budi" because B is
// a hex digit and would join the escape.
INSTANTIATE_TEST_SUITE_P(Cases, LocalStorageValue,
                         ::testing::Values(EncodingCase{"ascii", "Budi",
                                                        "\x01"
                                                        "Budi"},
                                           EncodingCase{"latin1", "Zoë", std::string("\x01Zo\xeb")},
                                           EncodingCase{"above_latin1_all_utf16", "Aé名",
                                                        std::string("\0A\0\xe9\0\x0d\x54", 7)},
                                           EncodingCase{"astral_surrogates", "😀",
                                                        std::string("\0\x3d\xd8\x00\xde", 5)},
                                           EncodingCase{"empty", "", "\x01"}),
                         CaseName{});

// Decoding has no error result: whatever the bytes are, some text comes back. Damage costs at most
// the part that can't be read.
TEST(LocalStorageValue, ReadsDamagedForms) {
  EXPECT_EQ(decodeLocalStorageValue(""), "");
  EXPECT_EQ(decodeLocalStorageValue(std::string("\0A\0B", 4)), "A");  // odd last byte ignored
  EXPECT_EQ(decodeLocalStorageValue(std::string("\0\x3d\xd8", 3)),
            "\xEF\xBF\xBD");  // lone surrogate
  // A first byte that is neither 0 nor 1 is dropped and the rest is read one byte per character.
  EXPECT_EQ(decodeLocalStorageValue("\x07raw"), "raw");
}

TEST_F(NickStore, FreshestFolderWithTheOriginWins) {
  // A temporary folder of this test's own: tests running beside it make
  // temporary copies of their own in the shared one.
  TempDir tmp;
  // Must be set before the first read or write of the store, so that private copies land in tmp,
  // where the last loop looks for leftovers.
  testing::ScopedEnv privateTmp(testing::tempFolderEnv(tmp.str()));
  const std::string older = makeStore(fivem(), "context-server_1",
                                      {{kOverrideKey, encodeLocalStorageValue("Lama")},
                                       {originKey("theme"),
                                        "\x01"
                                        "dark"}});
  // This folder holds no key of the game's origin, so it may be listed but must not be chosen for
  // reading or writing.
  const std::string fresher =
      makeStore(fivem(), "context-server_2", {{"_https://other\0\x01x", "\x01y"}});
  // An empty database folder under another context name. It must not appear in the list at all.
  fs::create_directories(fs::path(fivem()) / "data" / "nui-storage" / "other_folder" /
                         "Local Storage" / "leveldb");
  const auto now = fs::file_time_type::clock::now();
  // Set only after both databases are closed, since building them stamps their files with the
  // current time.
  setFreshness(older, now - std::chrono::hours(2));
  setFreshness(fresher, now - std::chrono::hours(1));

  // The list holds both context folders, newest first, whether or not they hold the origin. That
  // test belongs to the read and the write.
  EXPECT_EQ(profileDirs(fivem()), (std::vector<std::string>{fresher, older}));
  // The times decide, whatever order the folder lists them in.
  setFreshness(older, now - std::chrono::minutes(30));
  EXPECT_EQ(profileDirs(fivem()), (std::vector<std::string>{older, fresher}));
  // By now older is the newer of the two, 30 minutes against one hour, and it holds the origin's
  // keys.
  const OverrideRead r = readNickOverride(fivem());
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.value, "Lama");
  EXPECT_EQ(r.folder, older);

  ASSERT_TRUE(writeNickOverride(fivem(), "名前", checks).ok());
  // dump opens the database for real, and LevelDB writes files when it opens. That makes a folder
  // look fresh, so dumps come after the checks that depend on times.
  EXPECT_EQ(dump(older).at(kOverrideKey), encodeLocalStorageValue("名前"));
  EXPECT_EQ(dump(fresher).count(kOverrideKey), 0u);
  EXPECT_TRUE(fs::exists(older + ".dalvobak"));
  EXPECT_EQ(snapshotsBeside(older), std::vector<std::string>{});
  // The backup is made beside the folder that is written, not beside each folder in the list.
  EXPECT_FALSE(fs::exists(fresher + ".dalvobak"));
  // No temporary copy outlives a call.
  for (const auto& e : fs::directory_iterator(tmp.str()))
    EXPECT_NE(e.path().filename().string().rfind("dalvonick", 0), 0u) << e.path();
}

TEST_F(NickStore, NeverOpenedForWritingWhileFiveMRuns) {
  const std::string dir = makeStore(fivem(), "context-server_1",
                                    {{kOverrideKey,
                                      "\x01"
                                      "Budi"}});
  // checks asks this flag when the write runs, so setting it after the fixture is built still
  // counts.
  running = true;
  EXPECT_EQ(writeNickOverride(fivem(), "Ani", checks).error(),
            "tidak bisa membuka penyimpanan (FiveM masih terbuka?): FiveM sedang berjalan");
  // The refusal comes before the backup step, so a refused write leaves nothing beside the folder.
  EXPECT_FALSE(fs::exists(dir + ".dalvobak"));
  EXPECT_EQ(readNickOverride(fivem()).value, "Budi");  // reads still work
}

TEST_F(NickStore, NoStorageOfTheOrigin) {
  EXPECT_EQ(writeNickOverride(fivem(), "Budi", checks).error(), errNoNickStore);
  const std::string other =
      makeStore(fivem(), "context-server_9", {{"_https://other\0\x01x", "\x01y"}});
  // A folder without the origin gives the same error as no folder at all. The write doesn't create
  // the origin's data in it.
  EXPECT_EQ(writeNickOverride(fivem(), "Budi", checks).error(), errNoNickStore);
  EXPECT_FALSE(fs::exists(other + ".dalvobak"));
  EXPECT_FALSE(readNickOverride(fivem()).found);
}

TEST_F(NickStore, WritesBothEncodingsKeepsTheFirstBackupAndRemoves) {
  const std::string dir = makeStore(fivem(), "context-server_1",
                                    {{originKey("theme"),
                                      "\x01"
                                      "dark"}});
  // Taken before the first write, because the backup must match the state before any change, not
  // the state before the latest one.
  const Items original = dump(dir);
  ASSERT_TRUE(writeNickOverrideDir(dir, "Zoë", checks).ok());
  // ë fits in one byte (EB), so the short form is used. The Cyrillic name below doesn't fit:
  // U+041B and U+0438 become 1B 04 38 04 after the 0 marker, five bytes in all.
  EXPECT_EQ(dump(dir).at(kOverrideKey), std::string("\x01Zo\xeb"));
  EXPECT_EQ(dump(dir + ".dalvobak"), original);

  ASSERT_TRUE(writeNickOverrideDir(dir, "Ли", checks).ok());
  EXPECT_EQ(dump(dir).at(kOverrideKey), std::string("\0\x1b\x04\x38\x04", 5));
  EXPECT_EQ(readOverrideFromDir(dir).value, "Ли");
  EXPECT_EQ(dump(dir + ".dalvobak"), original);  // never refreshed

  // An empty nickname deletes the key instead of storing an empty value, which is why found is
  // false and not just value empty.
  ASSERT_TRUE(writeNickOverrideDir(dir, "", checks).ok());
  EXPECT_FALSE(readOverrideFromDir(dir).found);
  ASSERT_TRUE(writeNickOverrideDir(dir, "", checks).ok());  // removing what is not there
  EXPECT_EQ(snapshotsBeside(dir), std::vector<std::string>{});
}

TEST_F(NickStore, DatabaseHeldOpenElsewhere) {
  const std::string dir = makeStore(fivem(), "context-server_1",
                                    {{kOverrideKey,
                                      "\x01"
                                      "Budi"}});
  // Kept in a pointer so the test can let go of the database midway. dump below can't open it
  // while it is held.
  auto held = std::make_unique<testing::HeldStorage>(dir);

  // Reads work from a private copy while the database is held.
  EXPECT_EQ(readNickOverride(fivem()).value, "Budi");
  Status s = writeNickOverrideDir(dir, "Ani", checks);
  ASSERT_FALSE(s.ok());
  // Only the start is compared, since the text after it is the reason reported for the failed
  // open.
  EXPECT_EQ(s.error().rfind("tidak bisa membuka penyimpanan (FiveM masih terbuka?): ", 0), 0u)
      << s.error();
  EXPECT_EQ(snapshotsBeside(dir), std::vector<std::string>{});
  // The one-time backup is made before the database is opened for writing, so it exists although
  // the write failed. The snapshot of this run is gone, as nothing needed to be put back.
  EXPECT_TRUE(fs::exists(dir + ".dalvobak"));
  held.reset();
  EXPECT_EQ(dump(dir).at(kOverrideKey),
            "\x01"
            "Budi");
}

TEST_F(NickStore, FailedReadBackRestoresTheSnapshot) {
  const std::string dir = makeStore(fivem(), "context-server_1",
                                    {{kOverrideKey,
                                      "\x01"
                                      "Budi"}});
  // The whole database is compared, not just the nickname, because the restore replaces the
  // database's files.
  const Items before = dump(dir);
  // Reports that no override was found, although the real write succeeded. The write has to trust
  // this answer and put the snapshot back.
  checks.readBack = [](const std::string&) { return OverrideRead{}; };
  Status s = writeNickOverrideDir(dir, "Ani", checks);
  EXPECT_EQ(
      s.error(),
      "nilai tidak terbaca kembali setelah ditulis (penyimpanan dikembalikan seperti semula)");
  EXPECT_EQ(dump(dir), before);
  EXPECT_EQ(snapshotsBeside(dir), std::vector<std::string>{});
}

TEST_F(NickStore, FailedRestoreKeepsTheRunSnapshot) {
  const std::string dir = makeStore(fivem(), "context-server_1",
                                    {{kOverrideKey,
                                      "\x01"
                                      "Budi"}});
  // The read-back fails, and a folder stands where the snapshot's CURRENT
  // file must go back.
  checks.readBack = [&](const std::string&) {
    // Runs after the new value is written and before the restore. CURRENT tells LevelDB which
    // manifest to use, so the database can't be opened until that file is back.
    fs::remove(fs::path(dir) / "CURRENT");
    fs::create_directory(fs::path(dir) / "CURRENT");
    return OverrideRead{};
  };
  Status s = writeNickOverrideDir(dir, "Ani", checks);
  const std::vector<std::string> kept = snapshotsBeside(dir);
  ASSERT_EQ(kept.size(), 1u);
  // snapshotsBeside returns bare names, while the error message gives the full path.
  const std::string run = (fs::path(dir).parent_path() / kept[0]).string();
  EXPECT_EQ(s.error(),
            "nilai tidak terbaca kembali setelah ditulis (GAGAL mengembalikan otomatis, "
            "cadangan ada di " +
                run + ")");
  EXPECT_TRUE(fs::exists(fs::path(run) / "CURRENT"));
  // Recovery by hand: once the blocking folder is gone, copying the kept snapshot back is enough
  // to get the old nickname again.
  fs::remove(fs::path(dir) / "CURRENT");
  const Status back = copyDirFiles(run, dir);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(dump(dir).at(kOverrideKey),
            "\x01"
            "Budi");
}

// SetNickname and a Connect that applies the kept nickname, on two threads at
// once. The first write's read-back fails, and while it reads back the second
// write comes. The second must wait its turn: had it run, it would have
// replaced the first one's snapshot with its own and removed it, and the
// first one's restore would have emptied the database with nothing to copy
// back.
TEST_F(NickStore, TwoWritesAtOnceTakeTurns) {
  const std::string dir = makeStore(fivem(), "context-server_1",
                                    {{kOverrideKey, encodeLocalStorageValue("Budi")},
                                     {originKey("theme"), encodeLocalStorageValue("dark")}});
  std::mutex mu;
  std::condition_variable cv;
  bool firstReadingBack = false, secondDone = false;
  // Both threads call the same readBack, and this flag tells it which one is asking. Each thread
  // has its own copy, false until thread one sets it.
  static thread_local bool firstWriter = false;
  checks.readBack = [&](const std::string& folder) {
    if (!firstWriter) return readOverrideFromDir(folder);
    std::unique_lock lock(mu);
    firstReadingBack = true;
    cv.notify_all();
    // Long enough for the second write to finish if nothing holds it back.
    cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return secondDone; });
    return OverrideRead{};
  };
  Status firstResult, secondResult;
  std::thread one([&] {
    firstWriter = true;
    firstResult = writeNickOverrideDir(dir, "Ani", checks);
  });
  std::thread two([&] {
    {
      std::unique_lock lock(mu);
      // The limit keeps the test from hanging if the first write ends without reaching its
      // read-back.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return firstReadingBack; });
    }
    // mu must be free here. This call blocks until the first write ends, and that write needs mu
    // again to leave its wait, so holding it would lock both threads.
    secondResult = writeNickOverrideDir(dir, "Citra", checks);
    std::lock_guard lock(mu);
    secondDone = true;
    cv.notify_all();
  });
  one.join();
  two.join();
  EXPECT_EQ(
      firstResult.error(),
      "nilai tidak terbaca kembali setelah ditulis (penyimpanan dikembalikan seperti semula)");
  EXPECT_TRUE(secondResult.ok()) << secondResult.error();
  const Items after = dump(dir);
  // The first write put Budi back, then the second wrote Citra over it. A missing key compares as
  // empty text here, where at() alone would throw.
  EXPECT_EQ(after.count(kOverrideKey) ? after.at(kOverrideKey) : "",
            encodeLocalStorageValue("Citra"));
  // Shows that the restore and the second write kept the rest of the database.
  EXPECT_EQ(after.count(originKey("theme")) ? after.at(originKey("theme")) : "",
            encodeLocalStorageValue("dark"));
  EXPECT_EQ(snapshotsBeside(dir), std::vector<std::string>{});
}

class NicknameWithStore : public testing::FiveMAppTest {};

TEST_F(NicknameWithStore, SettingsFiveMIsTheEffectiveName) {
  const std::string dir = makeStore(tree.app(), "context-server_1",
                                    {{kOverrideKey,
                                      "\x01"
                                      "Budi"},
                                     {originKey("theme"),
                                      "\x01"
                                      "dark"}});
  // Built after the store exists, with fivem.cfg still lacking a nickname, so the override is the
  // only source of the name.
  Player player(*app, *fivem);
  auto info = player.GetNickname();
  EXPECT_EQ(info.value, "Budi");
  EXPECT_EQ(info.source, "Settings FiveM");
  EXPECT_EQ(info.path, dir);
  EXPECT_EQ(info.cfgValue, "");

  EXPECT_EQ(player.SetNickname("Ani").msg, "Tersimpan ke fivem.cfg dan Settings FiveM.");
  EXPECT_EQ(readOverrideFromDir(dir).value, "Ani");
  EXPECT_EQ(player.SetNickname("").msg, "Nickname dihapus dari fivem.cfg dan Settings FiveM.");
  EXPECT_FALSE(readOverrideFromDir(dir).found);

  // Held open (FiveM running unnoticed): fivem.cfg is written, the answer says the rest failed.
  auto held = std::make_unique<testing::HeldStorage>(dir);
  auto r = player.SetNickname("Citra");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg.rfind("fivem.cfg tersimpan, tapi Settings FiveM gagal diubah: tidak bisa membuka "
                        "penyimpanan (FiveM masih terbuka?): ",
                        0),
            0u)
      << r.msg;
  // The two places aren't one transaction: fivem.cfg keeps the new name although the result is not
  // ok, and the message has to say so.
  EXPECT_EQ(testing::readFile(tree.fivemCfg()), "seta \"cl_nickname\" \"Citra\"\r\n");
}

}  // namespace
}  // namespace dalvo
