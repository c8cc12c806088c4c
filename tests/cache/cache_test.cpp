// The cache capability as the wiring builds it: the lock, the blocking
// verdict pausing a download, ExtractCache's preconditions and target rule,
// the installer road, deleting the archive, and cleaning FiveM's caches.
#include "cache/cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "cache_test.h"
#include "support/zip_builder.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CdnHost;
using testing::FakeClock;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;
using testing::writeZip;

// The tests drive a real Launcher the way its front end would: start() writes a config into the
// temporary folder, builds the launcher and registers its operations, then call() runs an
// operation by name and hands back the JSON reply. Each test checks that reply, the files left on
// disk, or both. Transfers run in the background on real time, so a test polls GetDownloadState or
// the file before its next step. The running_ flag plays the FiveM process and is read at the
// moment of a call, so it can be flipped without a new start.
TEST_F(CacheTest, ABlockingVerdictPausesADownloadAndTheNextOpenOneResumesIt) {
  const std::string body(4 << 20, 'x');
  cdn_.put("/DalvoCache.zip", body);
  // Slowing the 4 MiB transfer keeps it running when the status changes below; an unslowed one
  // could be done before it can be paused.
  cdn_.faults("/DalvoCache.zip", {.slowMs = 30});
  start(cdn_.url("/DalvoCache.zip"));
  ASSERT_TRUE(call("StartDownload").is_null());
  while (cdn_.count("GET", "/DalvoCache.zip") == 0) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  launcher_->app().setStatus(offlineStatus("1.0.5"));  // one check that timed out
  // The stop is not immediate, so the state is polled. The loop gives up after 500 rounds of 10
  // ms, about 5 s, and the expectation below then fails instead of the test hanging.
  for (int i = 0; i < 500 && call("GetDownloadState")["state"] == "downloading"; ++i)
    std::this_thread::sleep_for(10ms);
  auto st = call("GetDownloadState");
  EXPECT_EQ(st["state"], "paused");
  EXPECT_EQ(st["message"], "Dijeda");
  // Locked now: the download cannot be started again.
  auto again = bridge_->call("StartDownload", nlohmann::json::array());
  // The bridge is called directly because the outcome matters here: call() only checks that the
  // operation exists and returns the value alone.
  EXPECT_EQ(again.outcome, Bridge::Outcome::kFailed);
  EXPECT_EQ(again.value, launcher_->app().lockedMsg());
  EXPECT_EQ(call("GetCacheInfo")["error"], launcher_->app().lockedMsg());

  // The slowdown goes before the lock is lifted, because lifting it resumes the transfer by itself
  // and the rest must arrive within the 10 s polled below.
  cdn_.faults("/DalvoCache.zip", {});
  launcher_->app().setStatus(okStatus());  // the next check answers
  for (int i = 0; i < 1000 && call("GetDownloadState")["state"] != "done"; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(call("GetDownloadState")["state"], "done");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 4 MiB strings.
  EXPECT_TRUE(readFile(fs::path(downloads()) / "DalvoCache.zip") == body);
}

TEST_F(CacheTest, TheArchiveIsNotDeletedUnderARunningDownload) {
  cdn_.put("/DalvoCache.zip", std::string(4 << 20, 'x'));
  cdn_.faults("/DalvoCache.zip", {.slowMs = 30});
  start(cdn_.url("/DalvoCache.zip"));
  const fs::path zip = fs::path(downloads()) / "DalvoCache.zip";
  ASSERT_TRUE(call("StartDownload").is_null());
  while (!fs::exists(zip)) std::this_thread::sleep_for(10ms);
  // The file already exists, as the loop above waited for it, so this refusal comes from the
  // running job and not from a missing archive.
  auto refused = call("DeleteCacheZip");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["msg"],
            "Download cache sedang berjalan. Jeda download dulu sebelum menghapus file zip.");
  EXPECT_TRUE(fs::exists(zip));
  call("PauseDownload");
  // Deleting is refused until the job has really stopped, so the test waits for the paused state
  // rather than relying on the return of PauseDownload.
  for (int i = 0; i < 500 && call("GetDownloadState")["state"] != "paused"; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(call("DeleteCacheZip")["ok"], true);
  EXPECT_FALSE(fs::exists(zip));
}

TEST_F(CacheTest, ProbeReportsFoldersAndALeftoverPart) {
  const std::string body(100000, 'p');
  cdn_.put("/DalvoCache.zip", body, "Wed, 05 Mar 2025 09:07:31 GMT");
  writeFile(fs::path(downloads()) / "DalvoCache.zip", body.substr(0, 25000));
  // This is the version derived from the Last-Modified date above, cut to the minute: 09:07:31
  // becomes 0907. The match is what lets the leftover count as a part of this build.
  writeFile(fs::path(downloads()) / "DalvoCache.zip.ver", "2025.03.05-0907");
  start(cdn_.url("/DalvoCache.zip"));
  auto info = call("GetCacheInfo");
  EXPECT_EQ(info["ok"], true);
  EXPECT_EQ(info["dir"], downloads());
  EXPECT_EQ(info["fivem"], fivemDir_);
  EXPECT_EQ(info["target"], (data() / "server-cache-priv").string());
  auto st = call("GetDownloadState");
  EXPECT_EQ(st["state"], "paused");
  // 25000 of 100000 bytes are on disk, hence 25 percent.
  EXPECT_EQ(st["percent"], 25.0);
}

TEST_F(CacheTest, ExtractCacheChecksThenPutsBothCachesIntoData) {
  const std::string zip = (dir_ / "made.zip").string();
  writeZip(zip, {{"cache/a.bin", "A"}, {"server-cache-priv/b.bin", "B"}});
  const std::string bytes = readFile(zip);
  cdn_.put("/DalvoCache.zip", bytes);
  start(cdn_.url("/DalvoCache.zip"));

  EXPECT_EQ(call("ExtractCache")["msg"], "File cache belum diunduh");
  // Ten bytes are fewer than the archive on the CDN has, so the file counts as an unfinished
  // download.
  writeFile(fs::path(downloads()) / "DalvoCache.zip", bytes.substr(0, 10));
  EXPECT_EQ(call("ExtractCache")["msg"], "Download cache belum selesai");
  writeFile(fs::path(downloads()) / "DalvoCache.zip", bytes);
  // The archive is complete by now, so the open game is the only thing left to refuse.
  running_ = true;
  EXPECT_EQ(call("ExtractCache")["msg"],
            "FiveM sedang terbuka. Tutup FiveM dulu sebelum mengekstrak cache.");
  running_ = false;

  auto r = call("ExtractCache");
  EXPECT_EQ(r["ok"], true) << r.dump();
  // The archive carries both cache folders at its top level, so it is unpacked into data itself
  // and not into server-cache-priv.
  EXPECT_EQ(r["target"], data().string());
  EXPECT_EQ(r["msg"], "Cache berhasil diekstrak ke " + data().string());
  EXPECT_EQ(readFile(data() / "cache" / "a.bin"), "A");
  EXPECT_EQ(readFile(data() / "server-cache-priv" / "b.bin"), "B");
}

// Quit (the window closing) stops an extraction between chunks; the next
// start tells the player that the extraction must run again, until it has.
TEST_F(CacheTest, QuitCutsAnExtractionShortAndTheNextStartSaysSo) {
  const std::string zip = (dir_ / "made.zip").string();
  writeZip(zip, {{"server-cache-priv/a.bin", std::string(2 << 20, 'a')}});
  const std::string bytes = readFile(zip);
  cdn_.put("/DalvoCache.zip", bytes);
  writeFile(fs::path(downloads()) / "DalvoCache.zip", bytes);
  start(cdn_.url("/DalvoCache.zip"));
  EXPECT_EQ(call("GetCacheInfo")["extractUnfinished"], false);

  // Shutting down before the call makes the cut certain, with no race against a fast extraction.
  // The entry must leave no partial a.bin behind.
  launcher_->app().shutdown();
  auto cut = call("ExtractCache");
  EXPECT_EQ(cut["ok"], false);
  EXPECT_EQ(cut["msg"], "Gagal mengekstrak zip: ekstraksi dibatalkan");
  EXPECT_FALSE(fs::exists(data() / "server-cache-priv" / "a.bin"));

  // A second start builds a new Launcher over the same folders, so the unfinished mark has to
  // outlive the first object. A successful extraction clears it again.
  start(cdn_.url("/DalvoCache.zip"));
  EXPECT_EQ(call("GetCacheInfo")["extractUnfinished"], true);
  EXPECT_EQ(call("ExtractCache")["ok"], true);
  EXPECT_EQ(readFile(data() / "server-cache-priv" / "a.bin"), std::string(2 << 20, 'a'));
  EXPECT_EQ(call("GetCacheInfo")["extractUnfinished"], false);
}

TEST_F(CacheTest, ExtractCacheWithoutFiveMFolder) {
  // With an empty folder in the config and LOCALAPPDATA pointing nowhere, a FiveM installed on the
  // test machine cannot be picked up.
  ScopedEnv env({{"LOCALAPPDATA", (dir_ / "nowhere").string()}});
  cdn_.put("/DalvoCache.zip", "zz");
  // Both copies are two bytes long, so the download counts as complete and the folder check is
  // reached before anything tries to open the invalid zip.
  writeFile(fs::path(downloads()) / "DalvoCache.zip", "zz");
  start(cdn_.url("/DalvoCache.zip"), false);
  EXPECT_EQ(call("ExtractCache")["msg"], "Lokasi FiveM Application Data belum dipilih");
}

TEST_F(CacheTest, DeleteCacheZipKeepsTheVersionFile) {
  start(cdn_.url("/DalvoCache.zip"));
  EXPECT_EQ(call("DeleteCacheZip")["msg"], "File cache zip tidak ditemukan di folder download.");
  writeFile(fs::path(downloads()) / "DalvoCache.zip", std::string(3 << 20, 'z'));
  writeFile(fs::path(downloads()) / "DalvoCache.zip.ver", "v");
  writeFile(fs::path(downloads()) / "DalvoCache-1.bin", "b");
  auto r = call("DeleteCacheZip");
  EXPECT_EQ(r["ok"], true);
  // 3 MiB is about 0.003 GB, which one decimal shows as 0.0.
  EXPECT_EQ(r["msg"], "File DalvoCache.zip berhasil dihapus! Membebaskan 0.0 GB ruang disk.");
  EXPECT_FALSE(fs::exists(fs::path(downloads()) / "DalvoCache.zip"));
  EXPECT_TRUE(fs::exists(fs::path(downloads()) / "DalvoCache.zip.ver"));
  EXPECT_TRUE(fs::exists(fs::path(downloads()) / "DalvoCache-1.bin"));
}

TEST_F(CacheTest, CleaningListsSizesAndDeletesTheTickedFolders) {
  writeFile(data() / "cache" / "a", std::string(1 << 20, 'a'));
  writeFile(data() / "server-cache" / "x" / "b", std::string(1 << 19, 'b'));
  // A plain file under a cache folder's name must be neither cleaned nor deleted, which the
  // is_regular_file check below confirms.
  writeFile(data() / "server-cache-priv", "a file, not a folder");
  start(cdn_.url("/DalvoCache.zip"));
  auto info = call("GetClearCacheInfo");
  ASSERT_EQ(info["ok"], true);
  ASSERT_EQ(info["targets"].size(), 4u);
  EXPECT_EQ(info["targets"][0]["id"], "cache");
  EXPECT_EQ(info["targets"][0]["size"], 1 << 20);
  EXPECT_EQ(info["targets"][0]["exists"], true);
  EXPECT_EQ(info["targets"][2]["exists"], false);
  EXPECT_EQ(info["targets"][3]["default"], false);

  EXPECT_EQ(clear({})["msg"], "Pilih minimal satu folder cache untuk dibersihkan.");
  auto none = clear({"  ", "nui-storage", "server-cache-priv"});
  EXPECT_EQ(none["ok"], true);
  // With nothing to remove the call still succeeds, and the list is null rather than an empty
  // array.
  EXPECT_TRUE(none["removed"].is_null());
  EXPECT_EQ(none["msg"], "Folder cache yang dipilih sudah kosong.");
  EXPECT_TRUE(fs::is_regular_file(data() / "server-cache-priv"));

  running_ = true;
  EXPECT_EQ(clear({"cache"})["msg"],
            "FiveM sedang terbuka. Tutup FiveM dulu sebelum membersihkan cache.");
  EXPECT_EQ(call("GetClearCacheInfo")["running"], true);
  running_ = false;

  // The ids are trimmed, and the labels come back in the order of the target list, not in the
  // order asked. The freed 1 MiB and 0.5 MiB add up to the 1.50 MB in the message.
  auto r = clear({" server-cache", "cache"});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["freed"], (1 << 20) + (1 << 19));
  EXPECT_EQ(r["removed"], nlohmann::json({"Cache Utama", "Server Cache"}));
  EXPECT_EQ(r["msg"], "Cache dibersihkan (Cache Utama, Server Cache) — ruang bebas 1.50 MB.");
  EXPECT_FALSE(fs::exists(data() / "cache"));
}

TEST_F(CacheTest, UnknownFiveMFolderTexts) {
  ScopedEnv env({{"LOCALAPPDATA", (dir_ / "nowhere").string()}});
  start(cdn_.url("/DalvoCache.zip"), false);
  auto info = call("GetClearCacheInfo");
  EXPECT_EQ(info["ok"], false);
  EXPECT_EQ(info["targets"].size(), 0u);
  EXPECT_EQ(info["error"], "Lokasi FiveM Application Data belum diatur.");
  // Listing and cleaning word the missing folder differently, so both texts are pinned.
  EXPECT_EQ(clear({"cache"})["msg"], "Lokasi FiveM Application Data belum dipilih.");
}

}  // namespace
}  // namespace dalvo
