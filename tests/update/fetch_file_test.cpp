#include "update/fetch_file.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "base/textutil.h"
#include "core/status.h"
#include "support/case_name.h"
#include "support/temp_dir.h"
#include "support/tls_host.h"
#include "support/env.h"

namespace dalvo {
namespace {

using testing::TempDir;
using testing::TlsHost;
namespace fs = std::filesystem;

constexpr std::int64_t kLimit = kUpdateSizeLimit;

// The byte at offset i of every generated body: no fixture on disk, and not
// all zeros, so a misplaced chunk changes the digest.
char bodyByte(std::int64_t i) { return static_cast<char>((i * 7 + i / 65536) & 0xff); }

std::string generated(std::int64_t offset, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t k = 0; k < n; ++k) s[k] = bodyByte(offset + static_cast<std::int64_t>(k));
  return s;
}

std::string sha256Hex(std::int64_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (std::int64_t off = 0; off < size; off += 1 << 20) {
    std::string part =
        generated(off, static_cast<std::size_t>(std::min<std::int64_t>(1 << 20, size - off)));
    EVP_DigestUpdate(ctx, part.data(), part.size());
  }
  unsigned char md[32];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    hex += buf;
  }
  return hex;
}

// Steady time moves 50 ms at every look, so the report pacing is seen
// without waiting.
class TickingClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wallNow() override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steadyNow() override {
    return std::chrono::steady_clock::time_point{} + ticks_++ * std::chrono::milliseconds(50);
  }
  bool sleepFor(std::chrono::milliseconds, std::stop_token st) override {
    return !st.stop_requested();
  }

 private:
  std::atomic<long> ticks_{0};
};

// One host for all cases. /body/<size>[/chunked] serves a generated body of
// that size (announced, or chunked without a length); /hops/<n> redirects n
// times before the small body; /away redirects to a host the rule does not
// trust; /cut announces more than it sends.
class Host {
 public:
  Host() {
    auto& s = tls_.server();
    s.Get(R"(/body/(\d+)(/chunked)?)", [](const httplib::Request& req, httplib::Response& res) {
      const std::int64_t size = std::stoll(req.matches[1]);
      auto provide = [size](std::size_t offset, httplib::DataSink& sink) {
        std::int64_t left = size - static_cast<std::int64_t>(offset);
        if (left <= 0) {
          sink.done();
          return true;
        }
        std::string part =
            generated(static_cast<std::int64_t>(offset),
                      static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 18)));
        return sink.write(part.data(), part.size());
      };
      if (req.matches[2].length() > 0) {
        res.set_chunked_content_provider("application/octet-stream", provide);
      } else {
        res.set_content_provider(
            static_cast<std::size_t>(size), "application/octet-stream",
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              return provide(offset, sink);
            });
      }
    });
    s.Get(R"(/hops/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_redirect(n <= 1 ? "/body/1000" : "/hops/" + std::to_string(n - 1));
    });
    s.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://localhost:" + std::to_string(tls_.port()) + "/body/1000");
    });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1 << 20, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // drops the connection
                                 std::string part = generated(0, 4096);
                                 return sink.write(part.data(), part.size());
                               });
    });
    tls_.start();
  }
  std::string url(const std::string& path) const { return tls_.url(path); }
  std::string statusURL() const { return tls_.url("/launcher.json"); }
  int port() const { return tls_.port(); }

 private:
  TlsHost tls_;
};

struct FetchCase {
  const char* name;
  std::string path;    // on the host; "untrusted:" + path for the same host by an untrusted name
  std::int64_t size;   // of the body served; -1: no body checked
  std::string digest;  // "good", "GOOD" (upper case, spaces around) or a literal
  std::string error;   // empty: success; a trailing '*' matches as a prefix
  bool announced = true;
};

class FetchFile : public ::testing::TestWithParam<FetchCase> {
 protected:
  static void SetUpTestSuite() {
    dalvo::testing::setEnv("DALVO_CA_FILE", TlsHost::certificate().first);
    host_ = new Host;
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  void SetUp() override {
    const std::string status = host_->statusURL();
    trusted = [status](const std::string& a, bool redirect) {
      return trustedForStatusHost(a, redirect, status);
    };
  }

  TrustRule trusted;  // the rule against the test's status host
  static Host* host_;
};
Host* FetchFile::host_ = nullptr;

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
  struct stat info {};
  ASSERT_EQ(::stat(next.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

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

// A link left at P.new (a crash, or a name planted in the launcher's folder)
// is replaced by the download, never written through.
class FetchFileLeftovers : public FetchFile {};

TEST_F(FetchFileLeftovers, ALinkAtTheNewNameIsNotWrittenThrough) {
  TempDir dir;
  const fs::path next = dir / "dalvo-launcher.new", victim = dir / "victim";
  testing::writeFile(victim, "precious");
  fs::create_symlink(victim, next);
  TickingClock clock;
  Status st = fetchFile(
      host_->url("/body/1000"), next.string(), sha256Hex(1000), trusted,
      [](const UpdateProgress&) {}, clock);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(testing::readFile(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(next));
  EXPECT_EQ(fs::file_size(next), 1000u);
}

// Reports come at most every 150 ms, the first chunk always reports.
TEST(FetchFileReports, ArePacedByTheClock) {
  dalvo::testing::setEnv("DALVO_CA_FILE", TlsHost::certificate().first);
  Host host;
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
