#include "update/fetch_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/textutil.h"
#include "support/case_name.h"
#include "support/host.h"
#include "support/temp_dir.h"
#include "update/fetch_file_fixture.h"

namespace dalvo {
namespace {

using testing::FetchCase;
using testing::FetchFile;
using testing::kLimit;
using testing::sha256Hex;
using testing::TempDir;
using testing::TickingClock;
using testing::TlsHost;
using testing::UpdateHost;
namespace fs = std::filesystem;

TEST_P(FetchFile, StreamsVerifiesOrFailsLeavingNoNewFile) {
  const FetchCase& c = GetParam();
  TempDir dir;
  const fs::path exe = dir / "dalvo-launcher", next = dir / "dalvo-launcher.new";
  testing::writeFile(exe, "the running build");

  std::string address =
      c.path.rfind("untrusted:", 0) == 0
          ? "https://localhost:" + std::to_string(host_->port()) + c.path.substr(10)
          : host_->url(c.path);
  std::string digest = c.digest;
  if (digest == "good") digest = sha256Hex(c.size);
  if (digest == "GOOD") digest = "  " + text::toUpper(sha256Hex(c.size)) + " ";

  TickingClock clock;
  std::vector<UpdateProgress> events;
  Status st = fetchFile(
      address, next.string(), digest, trusted,
      [&](const UpdateProgress& p) { events.push_back(p); }, clock);

  EXPECT_EQ(testing::readFile(exe), "the running build");
  if (!c.error.empty()) {
    ASSERT_FALSE(st.ok());
    if (c.error.back() == '*')
      EXPECT_EQ(st.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << st.error();
    else
      EXPECT_EQ(st.error(), c.error);
    EXPECT_FALSE(fs::exists(next));
    return;
  }
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_TRUE(fs::exists(next));
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(next)), c.size);
  if (!testing::kWindowsBuild) {  // Windows files have no such modes
    EXPECT_EQ(fs::status(next).permissions() & fs::perms::mask,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
  }

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().state, "verifying");
  const UpdateProgress& last = events[events.size() - 2];
  EXPECT_EQ(last.state, "downloading");
  EXPECT_EQ(last.done, c.size);
  EXPECT_EQ(last.total, c.size);
  EXPECT_EQ(last.speed, 0);
  for (size_t i = 0; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i].state, "downloading");
    EXPECT_EQ(events[i].total, c.announced ? c.size : -1);
    if (i > 0) {
      EXPECT_GT(events[i].done, events[i - 1].done);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchFile,
    ::testing::Values(
        FetchCase{"small_build", "/body/1000", 1000, "good", ""},
        FetchCase{"upper_case_digest", "/body/1000", 1000, "GOOD", ""},
        FetchCase{"digest_mismatch", "/body/1000", 1000, std::string(64, 'a'),
                  "checksum file update tidak cocok, update dibatalkan"},
        FetchCase{"empty_digest", "/body/1000", 1000, "",
                  "checksum file update tidak cocok, update dibatalkan"},
        FetchCase{"exactly_the_limit_announced", "/body/" + std::to_string(kLimit), kLimit, "good",
                  ""},
        FetchCase{"exactly_the_limit_unannounced", "/body/" + std::to_string(kLimit) + "/chunked",
                  kLimit, "good", "", false},
        FetchCase{"one_byte_over_announced", "/body/" + std::to_string(kLimit + 1), -1, "x",
                  "file update terlalu besar"},
        FetchCase{"one_byte_over_unannounced", "/body/" + std::to_string(kLimit + 1) + "/chunked",
                  -1, "x", "file update terlalu besar"},
        FetchCase{"five_redirects", "/hops/5", 1000, "good", ""},
        FetchCase{"six_redirects", "/hops/6", -1, "x",
                  "gagal mengunduh update: terlalu banyak redirect"},
        FetchCase{"redirect_to_untrusted_host", "/away", -1, "x",
                  "gagal mengunduh update: redirect ke alamat yang tidak dipercaya"},
        FetchCase{"untrusted_address", "untrusted:/body/1000", -1, "x",
                  "alamat download tidak dipercaya"},
        FetchCase{"http_404", "/nothing-here", -1, "x", "gagal mengunduh update: HTTP 404"},
        FetchCase{"connection_cut_mid_body", "/cut", -1, "x", "unduhan terputus: *"}),
    testing::CaseName{});

// Reports come at most every 150 ms, the first chunk always reports.
TEST(FetchFileReports, ArePacedByTheClock) {
  testing::ScopedEnv caEnv({{"DALVO_CA_FILE", TlsHost::certificate().first}});
  UpdateHost host;
  const std::string status = host.statusURL();
  const TrustRule trusted = [status](const std::string& a, bool r) {
    return trustedForStatusHost(a, r, status);
  };
  TempDir dir;

  struct Clocked : Clock {
    std::chrono::system_clock::time_point wallNow() override {
      return std::chrono::system_clock::now();
    }
    std::chrono::steady_clock::time_point steadyNow() override {
      return std::chrono::steady_clock::time_point{} + ++ticks * std::chrono::milliseconds(50);
    }
    bool sleepFor(std::chrono::milliseconds, std::stop_token) override { return true; }
    long ticks = 0;
  } clock;
  std::vector<long> at;
  const std::int64_t size = 8 << 20;
  Status st = fetchFile(
      host.url("/body/" + std::to_string(size)), (dir / "x.new").string(), sha256Hex(size), trusted,
      [&](const UpdateProgress& p) {
        if (p.state == "downloading" && p.done < size) at.push_back(clock.ticks);
      },
      clock);
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_GE(at.size(), 2u);
  EXPECT_EQ(at.front(), 2);  // the start, then the first chunk
  for (size_t i = 1; i < at.size(); ++i) EXPECT_GT((at[i] - at[i - 1]) * 50, 150);
}

}  // namespace
}  // namespace dalvo
