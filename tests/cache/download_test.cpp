// The download job against the CDN fake: resume by range and by version
// file, retries with growing waits on the fake clock, pause at any point,
// the free-space check, and the whole-file fetch of the installer.
#include "cache/download.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "support/case_name.h"
#include "support/cdn_host.h"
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

constexpr std::size_t kMiB = 1 << 20;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DALVO_CA_FILE", CdnHost::caFile().c_str(), 1);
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
                                    std::lock_guard lock(mu_);
                                    events_.push_back(p);
                                    cv_.notify_all();
                                  },
                                  [this](const std::string&) -> Result<std::uint64_t> {
                                    if (free_) return *free_;
                                    return fail("no answer");
                                  }});
  }
  void TearDown() override { dl_.reset(); }

  std::string folder() const { return (dir_ / "dl").string(); }
  std::string data() const { return dataFilePath(folder(), true); }
  std::string ver() const { return versionFilePath(data()); }

  // The job's last progress once it has ended (done, error or paused).
  DLProgress finished() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s,
                 [&] { return !events_.empty() && events_.back().state != "downloading"; });
    lock.unlock();
    dl_->wait();
    return dl_->state();
  }
  std::vector<DLProgress> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> rangesAsked() {
    std::vector<std::string> out;
    for (const auto& r : cdn_.requests())
      if (r.method == "GET") out.push_back(r.range);
    return out;
  }

  const std::string body_ = pattern(3 * kMiB + 12345);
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

struct LocalCase {
  std::string name;
  long long have;  // bytes of the build already in the file; -1 none; > size: a longer file
  std::optional<std::string> version;
  std::string syncState;
  bool resumes;    // the download asks for the rest only
  bool transfers;  // any GET at all
};

class LocalFiles : public DownloadTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalFiles, ProbeStateAndWhatTheJobFetches) {
  const LocalCase& c = GetParam();
  const long long size = info_.size;
  if (c.have >= 0) {
    std::string bytes = c.have > size ? body_ + "extra" : body_.substr(0, std::size_t(c.have));
    writeFile(data(), bytes);
  }
  if (c.version) writeFile(ver(), *c.version + "\n");

  dl_->syncLocalDownloadState(info_);
  DLProgress synced = dl_->state();
  EXPECT_EQ(synced.state, c.syncState);
  if (c.syncState == "paused") {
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
  if (!c.transfers) {
    EXPECT_TRUE(ranges.empty());
    EXPECT_EQ(end.message, "File cache sudah lengkap dan siap diekstrak.");
  } else if (c.resumes) {
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(c.have) + "-"});
  } else {
    EXPECT_EQ(ranges, std::vector<std::string>{""});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalFiles,
    ::testing::Values(
        LocalCase{"partial of this build", 1048576, "v2", "paused", true, true},
        LocalCase{"partial of another build", 1048576, "v1", "idle", false, true},
        LocalCase{"partial without version", 1048576, std::nullopt, "idle", false, true},
        LocalCase{"complete without version", 3158073, std::nullopt, "done", false, false},
        LocalCase{"complete of another build", 3158073, "v1", "idle", false, false},
        LocalCase{"longer than the build", 9999999, "v2", "idle", false, true},
        LocalCase{"nothing yet", -1, std::nullopt, "idle", false, true}),
    testing::CaseName());

TEST_F(DownloadTest, ServerIgnoringTheRangeRewritesFromTheStart) {
  writeFile(data(), body_.substr(0, kMiB));
  writeFile(ver(), "v2");
  cdn_.faults("/DalvoCache.zip", {.ignoreRange = true});
  ASSERT_TRUE(dl_->start().ok());
  EXPECT_EQ(finished().state, "done");
  EXPECT_TRUE(readFile(data()) == body_);
}

TEST_F(DownloadTest, CutConnectionIsRetriedAfterTwoSecondsAndResumes) {
  cdn_.faults("/DalvoCache.zip", {.cutAfter = std::int64_t(kMiB), .times = 1});
  ASSERT_TRUE(dl_->start().ok());
  ASSERT_TRUE(clock_.waitForSleeps(1));
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>{2s});
  EXPECT_EQ(dl_->state().message, "Koneksi terputus, mencoba lagi (1/8)...");
  clock_.advance(2s);
  EXPECT_EQ(finished().state, "done");
  EXPECT_TRUE(readFile(data()) == body_);
  EXPECT_EQ(rangesAsked(), (std::vector<std::string>{"", "bytes=1048576-"}));
}

TEST_F(DownloadTest, ShortBodyWithoutLengthIsRetried) {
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
    ASSERT_TRUE(clock_.waitForSleeps(std::size_t(n)));
    clock_.advance(std::chrono::seconds(2 * n));
  }
  DLProgress end = finished();
  EXPECT_EQ(end.state, "error");
  EXPECT_EQ(end.message, "CDN membalas HTTP 500");
  std::vector<std::chrono::milliseconds> want;
  for (int n = 1; n <= 8; ++n) want.push_back(std::chrono::seconds(2 * n));
  EXPECT_EQ(clock_.sleeps(), want);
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
  for (int i = 0; i < 1000 && (fs::file_size(data(), ec) < kMiB || ec); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(fs::file_size(data(), ec), kMiB) << dl_->state().state << " " << dl_->state().message;
  dl_->pause();
  EXPECT_EQ(dl_->start().error(), "download sedang berjalan");  // not ended yet, or just ended
  DLProgress paused = finished();
  EXPECT_EQ(paused.state, "paused");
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
  free_ = body_.size() - kMiB - 1;
  ASSERT_TRUE(dl_->start().ok());
  DLProgress end = finished();
  EXPECT_EQ(end.state, "error");
  EXPECT_EQ(end.message, "ruang disk kurang: butuh 0.0 GB, tersedia 0.0 GB");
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
  info_.size = -1;
  ASSERT_TRUE(dl_->start().ok());
  EXPECT_EQ(finished().message, "ukuran file tidak diketahui dari CDN");
}

TEST_F(DownloadTest, FetchSmallReplacesOnlyOnSuccess) {
  cdn_.put("/setup.exe", "MZ-installer");
  const std::string dest = (dir_ / "DalvoCache.exe").string();
  writeFile(dest, "old");
  EXPECT_EQ(fetchSmall(cdn_.url("/missing.exe"), dest).error(), "HTTP 404");
  EXPECT_EQ(readFile(dest), "old");
  EXPECT_FALSE(fs::exists(dest + ".part"));
  ASSERT_TRUE(fetchSmall(cdn_.url("/setup.exe"), dest).ok());
  EXPECT_EQ(readFile(dest), "MZ-installer");
  EXPECT_FALSE(fs::exists(dest + ".part"));
}

}  // namespace
}  // namespace dalvo::cache
