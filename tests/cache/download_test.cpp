// The download job against the CDN fake: resume by range and by version
// file, retries with growing waits on the fake clock, pause at any point,
// the free-space check, and the whole-file fetch of the installer.
#include "cache/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "support/case_name.h"
#include "support/cdn_host.h"
#include "support/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace dalvo::cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CdnFaults;
using testing::CdnHost;
using testing::FakeClock;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The tests run a Downloader on its own thread and steer it through its hooks: info_ is the
// probe's answer, free_ the free space, and every progress report lands in events_ under mu_. A
// test sets up the CDN's faults and the files on disk, starts the job, and reads the outcome
// through finished(). Retry waits happen on the fake clock, so a test first waits until the job is
// asleep and then advances the time. Both info_ and free_ are read without a lock, so they are
// changed only while no job runs.
constexpr std::size_t kMiB = 1 << 20;

// Makes bytes that depend on their position, so a piece written at the wrong offset shows. The i /
// 7 term matters: i * 131 alone repeats every 256 bytes and would look the same 1 MiB further on.
// With it, byte 0 is 0 and byte 256 is 36.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cdn_.put("/DalvoCache.zip", body_);
    info_.ok = true;
    info_.isZip = true;
    info_.binVersion = "v2";
    info_.binUrl = cdn_.url("/DalvoCache.zip");
    info_.size = static_cast<std::int64_t>(body_.size());
    info_.dir = folder();
    dl_ = std::make_unique<Downloader>(
        clock_, Downloader::Hooks{[this] { return info_; }, [this] { return folder(); },
                                  [this](const DLProgress& p) {
                                    // Progress is reported from the job's thread while the test
                                    // reads events_, so both sides take the lock.
                                    std::lock_guard lock(mu_);
                                    events_.push_back(p);
                                    cv_.notify_all();
                                  },
                                  [this](const std::string&) -> Result<std::uint64_t> {
                                    // An unset free_ answers with a failure. The job goes ahead in
                                    // that case, so most tests can leave the free space alone.
                                    if (free_) return *free_;
                                    return fail("no answer");
                                  }});
  }
  // The downloader goes first, while the hooks' targets (the mutex, the event list, the probe
  // answer) still exist.
  void TearDown() override { dl_.reset(); }

  std::string folder() const { return (dir_ / "dl").string(); }
  std::string data() const { return dataFilePath(folder(), true); }
  std::string ver() const { return versionFilePath(data()); }

  // The job's last progress once it has ended (done, error or paused).
  DLProgress finished() {
    // Old events are never cleared, so in a test's second job the last one may still be the first
    // job's end and satisfy this wait at once. The dl_->wait() below then does the real waiting.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s,
                 [&] { return !events_.empty() && events_.back().state != "downloading"; });
    // The lock must be released before waiting for the job: its progress hook takes the same
    // mutex, and holding it here would deadlock the two.
    lock.unlock();
    dl_->wait();
    return dl_->state();
  }
  std::vector<DLProgress> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Lists the Range header of each GET in order, leaving out other methods. An empty string is a
  // request for the whole file.
  std::vector<std::string> rangesAsked() {
    std::vector<std::string> out;
    for (const auto& r : cdn_.requests())
      if (r.method == "GET") out.push_back(r.range);
    return out;
  }

  const std::string body_ = pattern(3 * kMiB + 12345);
  // Put back when the test ends: a later test's children must not inherit it.
  dalvo::testing::ScopedEnv caEnv_ =
      dalvo::testing::ScopedEnv({{"DALVO_CA_FILE", CdnHost::caFile()}});
  CdnHost cdn_;
  TempDir dir_;
  FakeClock clock_;
  CacheInfo info_;
  std::optional<std::uint64_t> free_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DLProgress> events_;
  std::unique_ptr<Downloader> dl_;
};

TEST_F(DownloadTest, FreshDownloadFillsTheFileAndTagsIt) {
  ASSERT_TRUE(dl_->start().ok());
  DLProgress end = finished();
  EXPECT_EQ(end.state, "done");
  EXPECT_EQ(end.message, "Download selesai");
  EXPECT_EQ(end.downloaded, info_.size);
  EXPECT_EQ(end.eta, 0);
  EXPECT_EQ(end.path, data());
  EXPECT_TRUE(readFile(data()) == body_);
  EXPECT_EQ(readFile(ver()), "v2");
  EXPECT_EQ(rangesAsked(), std::vector<std::string>{""});
  EXPECT_EQ(events().front().state, "downloading");
}

// One state of the download folder before a start, with what the probe should make of it and what
// the job should then ask the CDN for. When transfers is false, resumes is not looked at.
struct LocalCase {
  std::string name;
  long long have;  // bytes of the build already in the file; -1 none; > size: a longer file
  std::optional<std::string> version;
  std::string syncState;
  bool resumes;           // the download asks for the rest only
  bool transfers;         // any GET at all
  std::string etag = "";  // the entity tag the probe saw (and the CDN serves)
};

class LocalFiles : public DownloadTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalFiles, ProbeStateAndWhatTheJobFetches) {
  const LocalCase& c = GetParam();
  const long long size = info_.size;
  info_.etag = c.etag;
  cdn_.put("/DalvoCache.zip", body_, "", c.etag);
  if (c.have >= 0) {
    // A have above the size only selects this branch: the 9999999 case writes the body plus five
    // bytes, not ten million.
    std::string bytes = c.have > size ? body_ + "extra" : body_.substr(0, std::size_t(c.have));
    writeFile(data(), bytes);
  }
  // The version file gets a trailing newline, so reading it must tolerate one. A version may
  // itself hold two lines, the build and its entity tag.
  if (c.version) writeFile(ver(), *c.version + "\n");

  dl_->syncLocalDownloadState(info_);
  DLProgress synced = dl_->state();
  EXPECT_EQ(synced.state, c.syncState);
  if (c.syncState == "paused") {
    // For the 1 MiB part this is 1048576 / 3158073, about 33.2 percent.
    EXPECT_DOUBLE_EQ(synced.percent, double(c.have) / double(size) * 100);
    EXPECT_EQ(synced.message, "Unduhan sebelumnya ditemukan. Klik Lanjutkan.");
  }
  if (c.syncState == "done") {
    EXPECT_EQ(readFile(ver()), "v2");  // adopted and tagged
  }

  ASSERT_TRUE(dl_->start().ok());
  DLProgress end = finished();
  EXPECT_EQ(end.state, "done") << end.message;
  EXPECT_TRUE(readFile(data()) == body_);
  EXPECT_EQ(readFile(ver()).substr(0, 2), "v2");  // a matching tag is left as written
  auto ranges = rangesAsked();
  // A file of the probed size is accepted without a GET even when its version file says v1,
  // although the probe alone left that case idle. The version file must say v2 afterwards.
  if (!c.transfers) {
    EXPECT_TRUE(ranges.empty());
    EXPECT_EQ(end.message, "File cache sudah lengkap dan siap diekstrak.");
  } else if (c.resumes) {
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(c.have) + "-"});
  } else {
    EXPECT_EQ(ranges, std::vector<std::string>{""});
  }
}

// 1048576 is a 1 MiB part and 3158073 the whole body. In the last three cases the same v2 is not
// enough: a differing entity tag starts over, while a version file without a tag still resumes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalFiles,
    ::testing::Values(
        LocalCase{"partial of this build", 1048576, "v2", "paused", true, true},
        LocalCase{"partial of another build", 1048576, "v1", "idle", false, true},
        LocalCase{"partial without version", 1048576, std::nullopt, "idle", false, true},
        LocalCase{"complete without version", 3158073, std::nullopt, "done", false, false},
        LocalCase{"complete of another build", 3158073, "v1", "idle", false, false},
        LocalCase{"longer than the build", 9999999, "v2", "idle", false, true},
        LocalCase{"nothing yet", -1, std::nullopt, "idle", false, true},
        LocalCase{"partial of this build and tag", 1048576, "v2\n\"e1\"", "paused", true, true,
                  "\"e1\""},
        LocalCase{"partial of a build replaced within the minute", 1048576, "v2\n\"e0\"", "idle",
                  false, true, "\"e1\""},
        LocalCase{"partial tagged before tags were kept", 1048576, "v2", "paused", true, true,
                  "\"e1\""}),
    testing::CaseName());

TEST_F(DownloadTest, ServerIgnoringTheRangeRewritesFromTheStart) {
  writeFile(data(), body_.substr(0, kMiB));
  writeFile(ver(), "v2");
  // The CDN answers the request for the rest with the whole file. Appending that to the 1 MiB part
  // would give a file 1 MiB too long, so writing has to restart at byte 0.
  cdn_.faults("/DalvoCache.zip", {.ignoreRange = true});
  ASSERT_TRUE(dl_->start().ok());
  EXPECT_EQ(finished().state, "done");
  EXPECT_TRUE(readFile(data()) == body_);
}

TEST_F(DownloadTest, CutConnectionIsRetriedAfterTwoSecondsAndResumes) {
  // The fault applies once, so the retry gets a full answer. The first MiB is already on disk by
  // then, which is why the second request starts at 1048576.
  cdn_.faults("/DalvoCache.zip", {.cutAfter = std::int64_t(kMiB), .times = 1});
  ASSERT_TRUE(dl_->start().ok());
  // The job reaches its wait on its own thread, so the recorded sleeps and the message may be read
  // only after this returns.
  ASSERT_TRUE(clock_.waitForSleeps(1));
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>{2s});
  EXPECT_EQ(dl_->state().message, "Koneksi terputus, mencoba lagi (1/8)...");
  clock_.advance(2s);
  EXPECT_EQ(finished().state, "done");
  EXPECT_TRUE(readFile(data()) == body_);
  EXPECT_EQ(rangesAsked(), (std::vector<std::string>{"", "bytes=1048576-"}));
}

TEST_F(DownloadTest, ShortBodyWithoutLengthIsRetried) {
  // Without a length, a cut connection looks like the normal end of a body. Only the probed size
  // shows that 1000 of 3158073 bytes is too few.
  cdn_.faults("/DalvoCache.zip", {.noLength = true, .cutAfter = 1000, .times = 1});
  ASSERT_TRUE(dl_->start().ok());
  ASSERT_TRUE(clock_.waitForSleeps(1));
  clock_.advance(2s);
  EXPECT_EQ(finished().state, "done");
  EXPECT_EQ(rangesAsked(), (std::vector<std::string>{"", "bytes=1000-"}));
}

TEST_F(DownloadTest, RangeStartingElsewhereIsNeverSpliced) {
  writeFile(data(), body_.substr(0, kMiB));
  writeFile(ver(), "v2");
  // The answer covers a range 100 bytes away from the one asked for. It has to be dropped and
  // asked for again, as appending it would corrupt the file without any transport error.
  cdn_.faults("/DalvoCache.zip", {.shiftRange = 100, .times = 1});
  ASSERT_TRUE(dl_->start().ok());
  ASSERT_TRUE(clock_.waitForSleeps(1));
  clock_.advance(2s);
  EXPECT_EQ(finished().state, "done");
  EXPECT_TRUE(readFile(data()) == body_);
}

TEST_F(DownloadTest, GivesUpAfterEightRetriesWithGrowingWaits) {
  cdn_.faults("/DalvoCache.zip", {.status = 500});
  ASSERT_TRUE(dl_->start().ok());
  for (int n = 1; n <= 8; ++n) {
    // The count covers all sleeps so far, so round n waits for the n-th. Advancing before the job
    // sleeps would spend the time too early and leave it waiting.
    ASSERT_TRUE(clock_.waitForSleeps(std::size_t(n)));
    clock_.advance(std::chrono::seconds(2 * n));
  }
  DLProgress end = finished();
  EXPECT_EQ(end.state, "error");
  EXPECT_EQ(end.message, "CDN membalas HTTP 500");
  std::vector<std::chrono::milliseconds> want;
  for (int n = 1; n <= 8; ++n) want.push_back(std::chrono::seconds(2 * n));
  EXPECT_EQ(clock_.sleeps(), want);
  // The first attempt plus eight retries, after waits of 2, 4 and so on up to 16 s.
  EXPECT_EQ(cdn_.count("GET", "/DalvoCache.zip"), 9);
}

TEST_F(DownloadTest, PauseDuringTheRetryWaitEndsAtOnce) {
  cdn_.faults("/DalvoCache.zip", {.status = 503});
  ASSERT_TRUE(dl_->start().ok());
  ASSERT_TRUE(clock_.waitForSleeps(1));
  clock_.advance(2s);
  ASSERT_TRUE(clock_.waitForSleeps(2));
  clock_.advance(4s);
  ASSERT_TRUE(clock_.waitForSleeps(3));  // the 6 s wait before retry 3
  // The clock is not advanced past this wait, so only the pause itself can end it. The count of 3
  // below is the first attempt and two retries.
  dl_->pause();
  DLProgress end = finished();
  EXPECT_EQ(end.state, "paused");
  EXPECT_EQ(end.message, "Dijeda");
  EXPECT_EQ(end.eta, -1);
  EXPECT_EQ(cdn_.count("GET", "/DalvoCache.zip"), 3);
}

TEST_F(DownloadTest, PauseDuringATransferKeepsThePartForResuming) {
  cdn_.faults("/DalvoCache.zip", {.slowMs = 40});
  ASSERT_TRUE(dl_->start().ok());
  EXPECT_EQ(dl_->start().error(), "download sedang berjalan");
  std::error_code ec;
  // file_size returns the largest possible value on an error, which is not below kMiB. Checking ec
  // as well keeps the loop going while the file does not exist yet.
  for (int i = 0; i < 1000 && (fs::file_size(data(), ec) < kMiB || ec); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(fs::file_size(data(), ec), kMiB) << dl_->state().state << " " << dl_->state().message;
  dl_->pause();
  EXPECT_EQ(dl_->start().error(), "download sedang berjalan");  // not ended yet, or just ended
  DLProgress paused = finished();
  EXPECT_EQ(paused.state, "paused");
  // Where the pause lands depends on timing, so the size is read back and the range expected of
  // the resume is built from it.
  const auto have = fs::file_size(data());
  EXPECT_GT(have, 0u);
  EXPECT_LT(have, body_.size());
  EXPECT_EQ(paused.downloaded, std::int64_t(have));

  cdn_.faults("/DalvoCache.zip", {});
  ASSERT_TRUE(dl_->start().ok());
  EXPECT_EQ(finished().state, "done");
  EXPECT_TRUE(readFile(data()) == body_);
  EXPECT_EQ(rangesAsked().back(), "bytes=" + std::to_string(have) + "-");
}

TEST_F(DownloadTest, FreeSpaceMustCoverWhatIsLeft) {
  writeFile(data(), body_.substr(0, kMiB));
  writeFile(ver(), "v2");
  // 2109497 bytes are left after the 1 MiB part and this offers one fewer. Both figures round to
  // 2.0 MB, which is why the message shows the same number twice. The existing part is not counted
  // as space needed.
  free_ = body_.size() - kMiB - 1;
  ASSERT_TRUE(dl_->start().ok());
  DLProgress end = finished();
  EXPECT_EQ(end.state, "error");
  EXPECT_EQ(end.message, "ruang disk kurang: butuh 2.0 MB, tersedia 2.0 MB");
  EXPECT_EQ(fs::file_size(data()), kMiB);  // left for later
  EXPECT_TRUE(rangesAsked().empty());

  free_ = body_.size() - kMiB;  // exactly enough
  ASSERT_TRUE(dl_->start().ok());
  EXPECT_EQ(finished().state, "done");
}

TEST_F(DownloadTest, ProbeProblemsEndTheJobWithAnError) {
  info_.ok = false;
  info_.error = "CDN membalas HTTP 502";
  ASSERT_TRUE(dl_->start().ok());
  EXPECT_EQ(finished().message, "gagal cek versi cache: CDN membalas HTTP 502");
  info_.ok = true;
  // An unknown size ends the job too, since the size is what tells a complete file from a short
  // one.
  info_.size = -1;
  ASSERT_TRUE(dl_->start().ok());
  EXPECT_EQ(finished().message, "ukuran file tidak diketahui dari CDN");
}

TEST_F(DownloadTest, FetchSmallReplacesOnlyOnSuccess) {
  cdn_.put("/setup.exe", "MZ-installer");
  cdn_.put("/slow.exe", std::string(kMiB, 'M'));
  cdn_.faults("/slow.exe", {.slowMs = 200});
  const std::string dest = (dir_ / "DalvoCache.exe").string();
  writeFile(dest, "old");
  // A stop source cannot be reset, so the case that quits has to stay last: any case after it
  // would start out cancelled.
  std::stop_source quit;
  struct Case {
    std::string path;
    std::int64_t limit;
    bool quit;
    std::string error;  // its start
  } cases[] = {{"/missing.exe", kFetchSmallLimit, false, "HTTP 404"},
               {"/setup.exe", 5, false, "berkas lebih besar dari"},
               {"/slow.exe", kFetchSmallLimit, true, "http: request cancelled"}};
  for (const Case& c : cases) {
    std::jthread quitter;
    if (c.quit)
      quitter = std::jthread([&] {
        std::this_thread::sleep_for(50ms);
        quit.request_stop();
      });
    // The limit of 5 is below the 12 bytes of the installer body, so that case fails on size. In
    // each case the old file must survive and the .part file beside it must be gone.
    Status s = fetchSmall(cdn_.url(c.path), dest, quit.get_token(), c.limit);
    ASSERT_FALSE(s.ok()) << c.path;
    // rfind with position 0 matches only at the start, so this is a prefix check that leaves room
    // for details after it.
    EXPECT_EQ(s.error().rfind(c.error, 0), 0u) << s.error();
    EXPECT_EQ(readFile(dest), "old") << c.path;
    EXPECT_FALSE(fs::exists(dest + ".part")) << c.path;
  }
  ASSERT_TRUE(fetchSmall(cdn_.url("/setup.exe"), dest).ok());
  EXPECT_EQ(readFile(dest), "MZ-installer");
  EXPECT_FALSE(fs::exists(dest + ".part"));
}

// ---- The CDN's promises ----

// The probe said how large the build is; an answer that disagrees is another
// build (or a faulty CDN) and ends the job, leaving nothing of it behind that
// a later job could take for a complete file.
struct PromiseCase {
  std::string name;
  CdnFaults faults;
  std::string message;
};

class BrokenPromises : public DownloadTest, public ::testing::WithParamInterface<PromiseCase> {};

TEST_P(BrokenPromises, EndTheJobWithoutGrowingTheFile) {
  info_.size = std::int64_t(kMiB);  // the CDN serves three times as much
  cdn_.faults("/DalvoCache.zip", GetParam().faults);
  ASSERT_TRUE(dl_->start().ok());
  DLProgress end = finished();
  EXPECT_EQ(end.state, "error");
  EXPECT_EQ(end.message, GetParam().message);
  // A missing file counts as empty here. Keeping the first 1048576 bytes of the endless body would
  // be worst: that is exactly the probed size, so a later start would take it for a complete file.
  EXPECT_EQ(testing::fileSizeOr(data(), 0), 0u);
  EXPECT_TRUE(clock_.sleeps().empty());  // another attempt would only repeat it
  EXPECT_EQ(cdn_.count("GET", "/DalvoCache.zip"), 1);
}

// The first case needs no fault, since the plain answer already announces 3158073 bytes against
// the 1048576 probed. The second hides the length, so the excess shows only while reading.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenPromises,
    ::testing::Values(
        PromiseCase{"a longer length than probed",
                    {},
                    "File cache di CDN berubah sejak versinya dicek. Mulai unduhan lagi untuk "
                    "versi terbaru."},
        PromiseCase{"a body without length that runs on",
                    {.noLength = true},
                    "CDN mengirim lebih dari 1048576 byte yang dijanjikan; unduhan dihentikan"},
        PromiseCase{"a redirect to plain http",
                    {.redirectTo = "http://127.0.0.1:1/DalvoCache.zip"},
                    "CDN mengalihkan unduhan ke alamat tanpa https: "
                    "http://127.0.0.1:1/DalvoCache.zip"}),
    testing::CaseName());

// A build replaced on the CDN while a dropped connection waits for its retry:
// the resume asks for the rest of the probed build only (If-Range), so the
// new build's bytes never land behind the old one's.
struct ReplacedCase {
  std::string name;
  std::string etag1, etag2, modified1, modified2;
  std::string ifRange;
};

class ReplacedBuild : public DownloadTest, public ::testing::WithParamInterface<ReplacedCase> {};

TEST_P(ReplacedBuild, IsNeverSplicedOntoThePart) {
  const ReplacedCase& c = GetParam();
  cdn_.put("/DalvoCache.zip", body_, c.modified1, c.etag1);
  info_.etag = c.etag1;
  info_.lastModified = c.modified1;
  // The cut parks the job in its retry wait on the fake clock, which leaves a quiet moment to swap
  // the build on the CDN.
  cdn_.faults("/DalvoCache.zip", {.cutAfter = std::int64_t(kMiB), .times = 1});
  ASSERT_TRUE(dl_->start().ok());
  ASSERT_TRUE(clock_.waitForSleeps(1));
  std::string next = body_;
  // The reversed body has the same length, so no size check can notice the swap. Only the entity
  // tag or the date can.
  std::reverse(next.begin(), next.end());
  cdn_.put("/DalvoCache.zip", next, c.modified2, c.etag2);
  clock_.advance(2s);
  DLProgress end = finished();
  EXPECT_EQ(end.state, "error");
  EXPECT_EQ(end.message,
            "File cache di CDN berubah sejak versinya dicek. Mulai unduhan lagi untuk versi "
            "terbaru.");
  EXPECT_TRUE(readFile(data()) == body_.substr(0, kMiB));  // the old build's part alone
  auto asked = cdn_.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].range, "bytes=1048576-");
  // If-Range needs a strong validator, so a weak W/ tag cannot be sent and the modification date
  // takes its place.
  EXPECT_EQ(asked[1].ifRange, c.ifRange);
}

// The two dates of the second case fall in the same minute, so a version cut to the minute would
// not tell the builds apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacedBuild,
    ::testing::Values(ReplacedCase{"by entity tag", "\"b1\"", "\"b2\"", "", "", "\"b1\""},
                      ReplacedCase{"weak tag and date", "W/\"b1\"", "W/\"b2\"",
                                   "Wed, 05 Mar 2025 09:07:31 GMT", "Wed, 05 Mar 2025 09:07:58 GMT",
                                   "Wed, 05 Mar 2025 09:07:31 GMT"}),
    testing::CaseName());

TEST_F(DownloadTest, APartialAnswerWithoutItsRangeIsNoResume) {
  writeFile(data(), body_.substr(0, kMiB));
  writeFile(ver(), "v2");
  // A partial answer that does not say where it starts cannot be placed in the file, so it counts
  // as a failed attempt and is retried.
  cdn_.faults("/DalvoCache.zip", {.noContentRange = true, .times = 1});
  ASSERT_TRUE(dl_->start().ok());
  ASSERT_TRUE(clock_.waitForSleeps(1));
  EXPECT_EQ(testing::fileSizeOr(data(), 0), kMiB);  // nothing of that answer written
  clock_.advance(2s);
  EXPECT_EQ(finished().state, "done");
  EXPECT_TRUE(readFile(data()) == body_);
}

TEST_F(DownloadTest, ADiskThatRefusesTheBytesEndsTheJobAtOnce) {
  // A file-size limit of 1 MiB stands in for a disk that fills up mid-download.
  if (!testing::FileSizeLimit::available())
    GTEST_SKIP() << "no way to fill the disk for this process here";
  free_ = std::uint64_t(1) << 40;  // the space check passed before
  DLProgress end;
  {
    // The job has to end inside this block. Were the limit lifted earlier, the remaining writes
    // could succeed and no error would appear.
    testing::FileSizeLimit limit(kMiB);
    ASSERT_TRUE(dl_->start().ok());
    end = finished();
  }
  EXPECT_EQ(end.state, "error");
  EXPECT_EQ(end.message.rfind("Gagal menulis file cache ke disk: ", 0), 0u) << end.message;
  EXPECT_TRUE(clock_.sleeps().empty());  // not "Koneksi terputus, mencoba lagi"
  // The reported count must match what reached the disk, not what was received, as a later resume
  // continues from the file's length.
  EXPECT_EQ(end.downloaded, std::int64_t(testing::fileSizeOr(data(), 0)));
  EXPECT_TRUE(readFile(data()) == body_.substr(0, readFile(data()).size()));  // kept for later
}

// ---- Holds of the launcher status ----

struct HoldCase {
  std::string name;
  bool releaseAtOnce;  // before the stopped job has ended
  bool playerPauses;   // while held
  std::string end;
};

class StatusHolds : public DownloadTest, public ::testing::WithParamInterface<HoldCase> {};

// A hold pauses the job on the launcher's behalf and its release starts it again, unless the
// player has paused in between. Each case is cut after at least 256 KiB, so a resume can be told
// from a fresh start by its Range header.
TEST_P(StatusHolds, ResumeWhatTheyPausedAndNothingElse) {
  const HoldCase& c = GetParam();
  cdn_.faults("/DalvoCache.zip", {.slowMs = 20});
  ASSERT_TRUE(dl_->start().ok());
  while (testing::fileSizeOr(data(), 0) < 256 * 1024) std::this_thread::sleep_for(5ms);
  dl_->holdForStatus();
  cdn_.faults("/DalvoCache.zip", {});
  // Skipping this wait lets the release arrive while the stopped job may still be winding down.
  // The download must continue even then.
  if (!c.releaseAtOnce) {
    EXPECT_EQ(finished().state, "paused");
  }
  // The job is already paused here, yet this call still counts: it turns the hold into the
  // player's own pause, which the release must leave alone.
  if (c.playerPauses) dl_->pause();
  dl_->releaseStatusHold();
  if (c.end == "done") {
    std::unique_lock lock(mu_);
    // finished() would not do here, because the paused event left by the hold already satisfies
    // it. This waits for done itself.
    cv_.wait_for(lock, 10s, [&] { return events_.back().state == "done"; });
  }
  dl_->wait();
  EXPECT_EQ(dl_->state().state, c.end);
  if (c.end == "done") {
    EXPECT_TRUE(readFile(data()) == body_);
    EXPECT_EQ(rangesAsked().back().rfind("bytes=", 0), 0u);  // resumed, not started over
  } else {
    EXPECT_EQ(cdn_.count("GET", "/DalvoCache.zip"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusHolds,
    ::testing::Values(HoldCase{"released after the job ended", false, false, "done"},
                      HoldCase{"released at once", true, false, "done"},
                      HoldCase{"paused by the player while held", false, true, "paused"}),
    testing::CaseName());

TEST_F(DownloadTest, AClosedDownloaderStartsNothingAgain) {
  cdn_.faults("/DalvoCache.zip", {.slowMs = 20});
  ASSERT_TRUE(dl_->start().ok());
  dl_->holdForStatus();
  dl_->close();
  // Releasing a hold normally restarts the job. After close() it must not, and a direct start is
  // refused with a message of its own.
  dl_->releaseStatusHold();
  EXPECT_EQ(finished().state, "paused");
  EXPECT_EQ(dl_->start().error(), "launcher sedang ditutup");
  EXPECT_LE(cdn_.count("GET", "/DalvoCache.zip"), 1);  // the first job's alone, if it got that far
}

}  // namespace
}  // namespace dalvo::cache
