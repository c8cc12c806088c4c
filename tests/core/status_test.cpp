/*
 * Follows the launcher's status from the server's answer to the verdict. The parsing tests turn
 * JSON text into a section, and decide turns that section and the running version into a state, a
 * message and perhaps an update address. Version comparison and address trust, on which those
 * verdicts rest, have tables of their own. The fetch tests run a local TLS host whose handler
 * shares the fixture's fields with the test thread, so access to them goes through one mutex once
 * the host runs.
 */
#include "core/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/version.h"
#include "support/case_name.h"
#include "support/env.h"
#include "support/tls_host.h"

namespace dalvo {
namespace {

using testing::TlsHost;

// ---- decide -------------------------------------------------------------

struct DecideCase {
  const char* name;
  const char* doc;  // the "launcher" section
  const char* state;
  bool blocked;
  const char* message;  // null: the state's default message
};

// Test output names a case, never dumps its bytes.
void PrintTo(const DecideCase& c, std::ostream* os) { *os << c.name; }

class Decide : public ::testing::TestWithParam<DecideCase> {};

TEST_P(Decide, PicksTheFirstMatchingVerdict) {
  const DecideCase& c = GetParam();
  // The row holds the inner object alone; "{}" becomes {"launcher":{}} here.
  auto section = parseStatusDocument(std::string(R"({"launcher":)") + c.doc + "}");
  ASSERT_TRUE(section.ok()) << section.error();
  LauncherStatus st = decide(kVersion, *section);
  EXPECT_EQ(st.state, c.state);
  EXPECT_EQ(st.blocked, c.blocked);
  // Ties the table to version 1.0.5. When kVersion moves, rows built around it must move too: at
  // 1.0.6 the row below_minimum would no longer be forced.
  EXPECT_EQ(st.current, "1.0.5");
  // A row with a null message checks the state and the blocked flag but does not compare the text.
  if (c.message) {
    EXPECT_EQ(st.message, c.message);
  }
}

// Several rows set two members so that one verdict must win: disabled comes before maintenance,
// and maintenance before the minimum version. Versions compare by number, so 1.0.10 is newer than
// 1.0.5 although it sorts lower as text. force_update has no effect by itself: at latest 1.0.5 the
// state stays ok, at 1.1 it becomes force.
INSTANTIATE_TEST_SUITE_P(
    Table, Decide,
    ::testing::Values(
        DecideCase{"empty", "{}", "ok", false, ""},
        DecideCase{"disabled_beats_maintenance", R"({"enabled":false,"maintenance":true})",
                   "disabled", true, "Launcher sedang dinonaktifkan. Silakan coba lagi nanti."},
        DecideCase{"enabled_null_is_enabled", R"({"enabled":null})", "ok", false, ""},
        DecideCase{"maintenance_beats_minimum", R"({"maintenance":true,"minimum_version":"9.0"})",
                   "maintenance", true, nullptr},
        DecideCase{
            "below_minimum", R"({"minimum_version":"1.0.6"})", "force", true,
            "Versi launcher kamu sudah tidak didukung. Download versi terbaru untuk melanjutkan."},
        DecideCase{"latest_with_v", R"({"latest_version":"v1.0.5"})", "ok", false, ""},
        DecideCase{"latest_hotfix_suffix", R"({"latest_version":"1.0.5-hotfix"})", "ok", false, ""},
        DecideCase{"latest_numeric_not_text", R"({"latest_version":"1.0.10"})", "update", false,
                   "Versi baru launcher sudah tersedia."},
        DecideCase{"force_but_current", R"({"force_update":true,"latest_version":"1.0.5"})", "ok",
                   false, ""},
        DecideCase{"force_below_latest", R"({"force_update":true,"latest_version":"1.1"})", "force",
                   true, nullptr},
        DecideCase{"blank_message_uses_default", R"({"maintenance":true,"message":"   "})",
                   "maintenance", true,
                   "Server sedang dalam perbaikan. Silakan kembali beberapa saat lagi."},
        DecideCase{"message_carried_in_ok", R"({"message":"  Halo warga  "})", "ok", false,
                   "Halo warga"},
        DecideCase{"keys_ignore_case", R"({"MAINTENANCE":true})", "maintenance", true, nullptr}),
    testing::CaseName());

// Members the launcher does not read may hold anything the document's rules
// allow; only the members it reads must be valid.
TEST(StatusDocument, OddValuesAreHarmlessWhereTheyAreNotRead) {
  // The same odd value appears in a member that is read and in one that is not. 1e400 is beyond
  // the range of a double, so it spoils the document as the value of maintenance but not inside
  // stats. A syntax error such as 01 fails wherever it stands.
  struct Case {
    const char* name;
    std::string doc;
    bool ok;  // false: no usable document (offline)
  } cases[] = {
      {"huge number", R"({"stats":{"uptime":1e400},"launcher":{"maintenance":true}})", true},
      {"400-digit integer",
       R"({"launcher":{"build":)" + std::string(400, '9') + R"(,"maintenance":true}})", true},
      {"invalid UTF-8", "{\"motd\":\"caf\xE9\",\"launcher\":{\"maintenance\":true}}", true},
      {"lone surrogate", R"({"launcher":{"note":"\ud800","maintenance":true}})", true},
      {"lone surrogate in a name", R"({"\udc00x":[1],"launcher":{"maintenance":true}})", true},
      {"paired surrogates are fine",
       R"({"launcher":{"message":"\ud83d\ude00","maintenance":true}})", true},
      {"huge number where read", R"({"launcher":{"maintenance":1e400}})", false},
      {"invalid UTF-8 where read", "{\"launcher\":{\"message\":\"\xC3\",\"maintenance\":true}}",
       false},
      {"lone surrogate where read", R"({"launcher":{"latest_version":"\ud800"}})", false},
      {"the section itself", R"({"launcher":1e400})", false},
      {"a syntax error stays one", R"({"x":01,"launcher":{"maintenance":true}})", false},
  };
  for (const Case& c : cases) {
    auto section = parseStatusDocument(c.doc);
    // An assert, because the section may be looked into below only when there is one.
    ASSERT_EQ(section.ok(), c.ok) << c.name;
    if (c.ok) {
      // The usable rows all set maintenance, which shows that the odd value did not cost its
      // neighbours.
      EXPECT_TRUE(section->maintenance) << c.name;
    }
  }
  // The pair d83d de00 joins to code point 1F600, which takes the four bytes F0 9F 98 80 in UTF-8.
  // Either half alone has no UTF-8 form.
  auto smiley = parseStatusDocument(R"({"launcher":{"message":"\ud83d\ude00"}})");
  ASSERT_TRUE(smiley.ok());
  EXPECT_EQ(smiley->message, "\xF0\x9F\x98\x80");
}

// A Linux launcher updates itself only to the build named by the linux_ keys,
// under the same digest and trust rules; the Windows build stays a manual download.
TEST(DecideSelfUpdate, NeedsTheLinuxBuildADigestATrustedAddressAndAnUpdateState) {
  // Upper case on purpose: the digest is expected back in lower case, and the first row also pads
  // it with spaces that must be trimmed.
  const std::string digest(64, 'A');
  // Ends with a comma, so that another member has to follow it in each row.
  const std::string win = R"("download_url":"https://github.com/k/d/releases/x.exe","sha256":")" +
                          std::string(64, 'b') + R"(",)";
  // The first row meets all conditions and each later one breaks something. A digest of 63
  // characters or one under the Windows key stops the self-update but keeps the Linux address for
  // a manual download. A plain http Linux address falls back to the Windows address, and an
  // untrusted one with no Windows build beside it leaves none. The last row names no newer
  // version, so there is nothing to update to.
  struct Case {
    std::string doc;
    bool selfUpdate;
    std::string downloadUrl;
  } cases[] = {
      {R"({"latest_version":"2.0",)" + win +
           R"("linux_download_url":"https://github.com/k/d/releases/x","linux_sha256":"  )" +
           digest + R"(  "})",
       true, "https://github.com/k/d/releases/x"},
      {R"({"latest_version":"2.0",)" + win + R"("message":""})", false,
       "https://github.com/k/d/releases/x.exe"},
      {R"({"latest_version":"2.0","linux_download_url":"https://github.com/x","linux_sha256":")" +
           digest.substr(1) + R"("})",
       false, "https://github.com/x"},
      {R"({"latest_version":"2.0","linux_download_url":"https://github.com/x","sha256":")" +
           digest + R"("})",
       false, "https://github.com/x"},
      {R"({"latest_version":"2.0",)" + win +
           R"("linux_download_url":"http://github.com/x","linux_sha256":")" + digest + R"("})",
       false, "https://github.com/k/d/releases/x.exe"},
      {R"({"latest_version":"2.0","linux_download_url":"https://evil.example.com/x","linux_sha256":")" +
           digest + R"("})",
       false, ""},
      {R"({"linux_download_url":"https://github.com/x","linux_sha256":")" + digest + R"("})", false,
       "https://github.com/x"},
  };
  for (const auto& c : cases) {
    auto section = parseStatusDocument(R"({"launcher":)" + c.doc + "}");
    ASSERT_TRUE(section.ok());
    // The build is passed explicitly, so the result does not depend on the platform the test runs
    // on.
    LauncherStatus st = decide(kVersion, *section, UpdateBuild::kLinux);
    EXPECT_EQ(st.selfUpdate, c.selfUpdate) << c.doc;
    EXPECT_EQ(st.downloadUrl, c.downloadUrl) << c.doc;
    // The digest is handed on only together with a self-update; otherwise it stays empty even if
    // the document had one.
    EXPECT_EQ(st.sha256, c.selfUpdate ? std::string(64, 'a') : "") << c.doc;
  }
}

// A Windows launcher updates itself to the build of download_url / sha256
// and never to the Linux one.
TEST(DecideSelfUpdate, OnWindowsTakesTheWindowsBuildAlone) {
  // Has no trailing comma, unlike the Windows fragment in the test before, because it closes the
  // object.
  const std::string linuxKeys = R"("linux_download_url":"https://github.com/k/d/releases/x",)"
                                R"("linux_sha256":")" +
                                std::string(64, 'c') + R"(")";
  // The second row offers the Linux build alone and yields no address at all. The fall-back from
  // Linux to the Windows download has no counterpart here.
  struct Case {
    std::string doc;
    bool selfUpdate;
    std::string downloadUrl;
  } cases[] = {
      {R"({"latest_version":"2.0","download_url":"https://github.com/k/d/releases/x.exe","sha256":")" +
           std::string(64, 'A') + R"(",)" + linuxKeys + "}",
       true, "https://github.com/k/d/releases/x.exe"},
      {R"({"latest_version":"2.0",)" + linuxKeys + "}", false, ""},
  };
  for (const auto& c : cases) {
    auto section = parseStatusDocument(R"({"launcher":)" + c.doc + "}");
    ASSERT_TRUE(section.ok());
    LauncherStatus st = decide(kVersion, *section, UpdateBuild::kWindows);
    EXPECT_EQ(st.selfUpdate, c.selfUpdate) << c.doc;
    EXPECT_EQ(st.downloadUrl, c.downloadUrl) << c.doc;
    EXPECT_EQ(st.sha256, c.selfUpdate ? std::string(64, 'a') : "") << c.doc;
  }
}

TEST(StatusRecord, SendsNoDigestAndOmitsAnEmptyAnnouncement) {
  LauncherStatus st = checkingStatus();
  // Filled in so that its absence from the JSON shows that the conversion leaves it out, not that
  // it was empty.
  st.sha256 = std::string(64, 'a');
  // ordered_json keeps the order of insertion, which lets the record be compared as text. An empty
  // message or latest is still written; the empty announcement is the one dropped.
  nlohmann::ordered_json j = st;
  EXPECT_EQ(j.dump(),
            R"({"state":"checking","blocked":true,"title":"Memeriksa pembaruan","message":"",)"
            R"("current":"1.0.5","latest":"","minimum":"","downloadUrl":"","selfUpdate":false})");
}

// ---- versions -----------------------------------------------------------

TEST(CompareVersions, Table) {
  // Missing, empty and non-numeric parts count as 0, so "1.0" equals "1.0.0" and "1.x.5" equals
  // "1.0.5". Leading v's in either case are skipped, and a suffix after a hyphen, plus sign or
  // space does not count. In "V v1.0.5" a space follows the first V, and the version ranks below
  // 1.0.5.
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"1.0", "1.0.0", 0},       {"v1.0.5", "1.0.5", 0},     {"vV1.0.5", "1.0.5", 0},
      {"V v1.0.5", "1.0.5", -1}, {"1.0.5-beta", "1.0.5", 0}, {"1.0.5+build7", "1.0.5", 0},
      {"1.0.10", "1.0.9", 1},    {"1.0.5", "1.0.6", -1},     {"1.x.5", "1.0.5", 0},
      {"1..5", "1.0.5", 0},      {" 2 ", "1.99", 1},         {"", "0", 0},
      {"1.0.5 rc1", "1.0.5", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, so each row also checks the opposite direction.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

// ---- trust rule ---------------------------------------------------------

TEST(TrustRule, Table) {
  // The host of this address decides which other hosts are trusted. It ends in my.id, so its base
  // domain is the last three labels; with two, the row for my.id itself would pass.
  const std::string status = "https://launcher.kuldoroleplay.my.id/launcher.json";
  // A host under the base domain passes at any depth and on another port, but it must match on a
  // label boundary: a longer name that merely ends in the same letters fails. GitHub's content
  // hosts pass only as the target of a redirect. User information before the host is refused even
  // when the host itself is trusted.
  struct Case {
    const char* url;
    bool redirect;
    bool want;
  } cases[] = {
      {"https://github.com/k/d/releases/download/v2/x.exe", false, true},
      {"https://www.github.com/x", false, true},
      {"https://GitHub.com:443/x", false, true},
      {"http://github.com/x", false, false},
      {"https://api.github.com/x", false, false},
      {"https://objects.githubusercontent.com/x", false, false},
      {"https://objects.githubusercontent.com/x", true, true},
      {"https://githubusercontent.com/x", true, false},
      {"https://launcher.kuldoroleplay.my.id/x.exe", false, true},
      {"https://kuldoroleplay.my.id/x.exe", false, true},
      {"https://cdn.kuldoroleplay.my.id:8443/x.exe", false, true},
      {"https://a.b.kuldoroleplay.my.id/x.exe", false, true},
      {"https://my.id/x.exe", false, false},
      {"https://evilkuldoroleplay.my.id/x.exe", false, false},
      {"https://kuldoroleplay.my.id.evil.com/x.exe", false, false},
      {"http://cdn.kuldoroleplay.my.id/x.exe", false, false},
      {"ftp://cdn.kuldoroleplay.my.id/x.exe", false, false},
      {"https:///x.exe", false, false},
      {"not a url", false, false},
      {"https://evil.example\\@cdn.kuldoroleplay.my.id/x.exe", false,
       false},  // browsers go to evil.example
      {"https://user@cdn.kuldoroleplay.my.id/x.exe", false, false},
      {"https://cdn.kuldoroleplay.my.id/x.exe\t", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trustedForStatusHost(c.url, c.redirect, status), c.want)
        << c.url << " redirect=" << c.redirect;
}

TEST(TrustRule, BaseDomainUsesTwoLabelsUnlessTheSecondLevelIsIndonesian) {
  // s.kuldo.co.id gives the base kuldo.co.id, so other.co.id stays outside; cut to two labels it
  // would be co.id and let it in. xyz.id is treated as an ordinary two-label domain, so its other
  // subdomains are trusted. A host of one label trusts itself and nothing below it.
  struct Case {
    const char* status;
    const char* url;
    bool want;
  } cases[] = {
      {"https://s.kuldo.com/l.json", "https://cdn.kuldo.com/x", true},
      {"https://s.kuldo.co.id/l.json", "https://cdn.kuldo.co.id/x", true},
      {"https://s.kuldo.co.id/l.json", "https://other.co.id/x", false},
      {"https://s.kuldo.sch.id/l.json", "https://x.kuldo.sch.id/x", true},
      {"https://s.kuldo.xyz.id/l.json", "https://other.xyz.id/x",
       true},  // not a listed second level
      {"https://localhost/l.json", "https://cdn.localhost/x", false},
      {"https://localhost/l.json", "https://localhost/x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trustedForStatusHost(c.url, false, c.status), c.want) << c.status << " " << c.url;
}

TEST(SafeDownloadURL, TrimsAndNormalisesTrustedAddressesOnly) {
  const TrustRule trusted = [](const std::string& u, bool) {
    return u.find("bad") == std::string::npos;
  };
  // The outer spaces go and the inner one becomes %20, while the host keeps its upper case.
  EXPECT_EQ(safeDownloadURL("  https://GOOD.example/a b  ", trusted), "https://GOOD.example/a%20b");
  EXPECT_EQ(safeDownloadURL("https://bad.example/x", trusted), "");
  EXPECT_EQ(safeDownloadURL("   ", trusted), "");
}

// ---- fetching -----------------------------------------------------------

class FetchRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    // The route is registered before the host starts, so no request can arrive without a handler.
    host_.server().Get("/launcher.json",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         std::unique_lock lock(mu_);
                         lastQuery_ = req.get_param_value("t");
                         lastUA_ = req.get_header_value("User-Agent");
                         lastCacheControl_ = req.get_header_value("Cache-Control");
                         // Counted before the wait below, so that waitForRequest can return while
                         // the answer is still held.
                         ++arrived_;
                         cv_.notify_all();
                         // Waiting gives up mu_, without which release could never take it to
                         // clear held_. Status and body are read afterwards and are therefore
                         // those in force at the moment of sending.
                         cv_.wait(lock, [this] { return !held_; });
                         res.status = status_;
                         res.set_content(body_, "application/json");
                       });
    host_.start();
  }
  // A held answer stays unsent until released; the fixture releases it
  // before the host ends.
  void TearDown() override { release(); }

  // The time is fixed at 1234 seconds after the epoch, so the query value can be compared exactly.
  // A default stop token never asks for a stop.
  Result<LauncherSection> fetch(std::stop_token stop = {}) {
    return fetchRemote(host_.url("/launcher.json"),
                       std::chrono::system_clock::time_point(std::chrono::seconds(1234)), stop);
  }
  bool waitForRequest() {
    std::unique_lock lock(mu_);
    // The condition is tested before sleeping, so a request that arrived earlier is not missed.
    // After 30 seconds without one the result is false.
    return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return arrived_ > 0; });
  }
  void release() {
    std::lock_guard lock(mu_);
    // Changed under the mutex, so a handler cannot miss the wake-up between testing held_ and
    // going to sleep. Harmless when nothing is held.
    held_ = false;
    cv_.notify_all();
  }
  // The answers from now on. The host's threads see the fixture's fields
  // through mu_ only: a socket is no synchronisation ThreadSanitizer knows.
  void serve(std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    body_ = std::move(body);
    status_ = status;
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }

  // Everything the handler reads is declared before the host, so it outlives
  // the host's last request.
  std::mutex mu_;
  std::condition_variable cv_;
  int status_ = 200;
  std::string body_ = R"({"launcher":{}})";
  bool held_ = false;
  int arrived_ = 0;
  std::string lastQuery_, lastUA_, lastCacheControl_;
  // Set before the host and the first fetch, so that the client can accept the test host's own
  // certificate.
  dalvo::testing::ScopedEnv caEnv_ =
      dalvo::testing::ScopedEnv({{"DALVO_CA_FILE", TlsHost::certificate().first}});
  TlsHost host_;
};

TEST_F(FetchRemote, SendsTheHeadersAndTheCacheBustingTime) {
  serve(R"({"launcher":{"latest_version":"1.1","announcement":" Event malam ini "}})");
  auto s = fetch();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->latestVersion, "1.1");
  // The values were written on a thread of the host, so they are read under the same mutex.
  std::lock_guard lock(mu_);
  EXPECT_EQ(lastQuery_, "1234");
  EXPECT_EQ(lastUA_, "VodedErarerez/1.0");
  EXPECT_EQ(lastCacheControl_, "no-cache");
  EXPECT_EQ(decide(kVersion, *s).announcement, "Event malam ini");
}

TEST_F(FetchRemote, ReadsOneValueAndIgnoresWhatFollows) {
  // The text after the closing brace is not JSON; reading has to stop at the end of the first
  // value.
  serve("{\"launcher\":{\"maintenance\":true}}\n<!-- served by cache -->");
  auto s = fetch();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(s->maintenance);
}

TEST_F(FetchRemote, ReadsADocumentAfterAByteOrderMark) {
  // The first three bytes are the UTF-8 byte order mark, which JSON does not count as white space
  // and which must be skipped before parsing.
  serve("\xEF\xBB\xBF{\"launcher\":{\"maintenance\":true}}");
  auto s = fetch();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(s->maintenance);
}

TEST_F(FetchRemote, FailureTable) {
  // The 404 and 500 rows carry a valid body, so the status alone makes them fail. The last body is
  // valid as sent, but cutting it at the limit leaves its string unclosed.
  struct Case {
    int status;
    std::string body;
    const char* why;
  } cases[] = {
      {404, R"({"launcher":{}})", "not found"},
      {500, R"({"launcher":{}})", "server error"},
      {200, "{}", "no launcher object"},
      {200, R"({"launcher":null})", "null launcher"},
      {200, R"({"launcher":{"maintenance":"yes"}})", "wrong type"},
      {200, "<html>", "not JSON"},
      {200, R"({"launcher":{"message":")" + std::string(70000, 'x') + R"("}})",
       "cut at 65536 bytes"},
  };
  for (const auto& c : cases) {
    serve(c.body, c.status);
    EXPECT_FALSE(fetch().ok()) << c.why;
  }
}

TEST_F(FetchRemote, ABodyJustUnderTheCapIsRead) {
  std::string doc = R"({"launcher":{"message":""}})";
  // The empty wrapper takes 27 bytes, so the filler is the limit less 27 and the body lands
  // exactly on the limit.
  const std::string body =
      R"({"launcher":{"message":")" + std::string(kStatusBodyLimit - doc.size(), 'x') + R"("}})";
  ASSERT_EQ(body.size(), kStatusBodyLimit);
  serve(body);
  EXPECT_TRUE(fetch().ok());
}

TEST_F(FetchRemote, MissingLauncherNamesTheObject) {
  serve("{}");
  auto s = fetch();
  // The error text is read only after this assert has shown that there is one.
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "objek \"launcher\" tidak ada");
}

TEST_F(FetchRemote, AnUnansweredRequestIsCutShortByTheStopToken) {
  hold();  // the answer comes only after the fetch has given up
  std::stop_source stop;
  // fetch blocks this thread, so the stop comes from another one. It waits until the handler has
  // the request, which makes the stop interrupt a running exchange and not one yet to begin.
  std::thread canceller([&] {
    if (waitForRequest()) stop.request_stop();
  });
  auto s = fetch(stop.get_token());
  // Joined before the assert, which returns from the test on failure; destroying a thread that is
  // still joinable would end the whole program.
  canceller.join();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "http: request cancelled");
}

}  // namespace
}  // namespace dalvo
