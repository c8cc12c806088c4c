// The live player count from the gates' dynamic.json, and the statistics
// site's server page: its flight pieces, the server object, the 8 MiB cap,
// and the 120 s cache with its stale fallback.
#include <gtest/gtest.h>

#include <atomic>

#include "gates/gates.h"
#include "support/case_name.h"
#include "support/fivem_app.h"
#include "support/game_server.h"

namespace dalvo {
namespace {

using testing::GameServer;
using testing::ScopedEnv;
using testing::TlsHost;

// ---- dynamic.json ----

struct DynamicCase {
  std::string name;
  std::string body;
  // When false, the two counts are left at 0 in the row and are not compared.
  bool ok;
  int players, max;
};

class DynamicMembers : public ::testing::TestWithParam<DynamicCase> {};

TEST_P(DynamicMembers, MemberTypeRules) {
  const DynamicCase& c = GetParam();
  auto p = parseDynamic(c.body);
  ASSERT_EQ(p.ok(), c.ok) << (p ? "" : p.error());
  // A refused body has no value behind p, so the comparisons below must not be reached.
  if (!c.ok) return;
  EXPECT_EQ(p->players, c.players);
  EXPECT_EQ(p->max, c.max);
}

// sv_maxclients has to be text and is read as the number it starts with: "  48 slots" gives 48,
// while "banyak" and empty text give 0 and are no error. A wrong type in a member that is read,
// such as hostname, refuses the whole body, but gametype may hold anything.
INSTANTIATE_TEST_SUITE_P(
    Table, DynamicMembers,
    ::testing::Values(
        DynamicCase{"plain", R"({"clients":12,"sv_maxclients":"64","hostname":"x"})", true, 12, 64},
        DynamicCase{"leading blanks and trailing text",
                    R"({"clients":1,"sv_maxclients":"  48 slots","hostname":"x"})", true, 1, 48},
        DynamicCase{"empty max", R"({"clients":3,"sv_maxclients":""})", true, 3, 0},
        DynamicCase{"non numeric max", R"({"clients":3,"sv_maxclients":"banyak"})", true, 3, 0},
        DynamicCase{"other members ignored", R"({"clients":2,"gametype":5,"sv_maxclients":"8"})",
                    true, 2, 8},
        DynamicCase{"max as number", R"({"clients":3,"sv_maxclients":64})", false, 0, 0},
        DynamicCase{"clients as text", R"({"clients":"3","sv_maxclients":"64"})", false, 0, 0},
        DynamicCase{"clients with fraction", R"({"clients":3.5,"sv_maxclients":"64"})", false, 0,
                    0},
        DynamicCase{"hostname as number", R"({"clients":3,"hostname":7})", false, 0, 0},
        DynamicCase{"not json", "<html>", false, 0, 0}),
    testing::CaseName{});

class GatesInfoTest : public testing::FiveMAppTest {
 protected:
  void SetUp() override {
    FiveMAppTest::SetUp();
    gates = std::make_unique<Gates>(*app, *fivem);
  }
  // Gates is built on the app and fivem objects of the base fixture, so it is made after the base
  // SetUp and has to go before the base TearDown.
  void TearDown() override {
    gates.reset();
    FiveMAppTest::TearDown();
  }
  // Replaces the whole list. The order given is the order in which GetPlayers asks the gates.
  void setGates(std::vector<Gate> list) {
    app->config().update([&](Config& c) { c.gates = std::move(list); });
  }
  std::unique_ptr<Gates> gates;
};

// The first gate refuses the connection, the second answers, and the third must then not be asked
// at all. The hostname comes through as sent, with its colour code and markup, so whoever displays
// it has to deal with both.
TEST_F(GatesInfoTest, PlayersFallThroughGatesInOrder) {
  GameServer second, third;
  second.serveDynamic(R"({"clients":37,"sv_maxclients":"128","hostname":"^1Kuldo <b>RP</b>"})");
  third.serveDynamic(R"({"clients":1,"sv_maxclients":"2","hostname":"third"})");
  setGates({{"a", "A", "127.0.0.1", testing::closedPort()},
            {"b", "B", "127.0.0.1", second.port()},
            {"c", "C", "127.0.0.1", third.port()}});
  const PlayerInfo p = gates->GetPlayers();
  // Objects of ordered_json compare as lists, so the order of the members counts here as well as
  // their values, and an extra member such as error would fail the test.
  EXPECT_EQ(nlohmann::ordered_json(p),
            nlohmann::ordered_json::parse(
                R"({"ok":true,"players":37,"max":128,"name":"^1Kuldo <b>RP</b>"})"));
  EXPECT_EQ(third.dynamicRequests(), 0);
  EXPECT_EQ(second.userAgents(), std::vector<std::string>{"VodedErarerez/1.0"});
}

TEST_F(GatesInfoTest, PlayersLastFailureWhenAllFail) {
  GameServer bad, unreadable;
  bad.serveDynamic("down", 503);
  unreadable.serveDynamic(R"({"clients":1,"sv_maxclients":64})");
  // The two gates fail for different reasons, the first by a max sent as a number and the second
  // by its status, so the error text shows which failure was kept: the last.
  setGates({{"a", "A", "127.0.0.1", unreadable.port()}, {"b", "B", "127.0.0.1", bad.port()}});
  EXPECT_EQ(nlohmann::ordered_json(gates->GetPlayers()),
            nlohmann::ordered_json::parse(
                R"({"ok":false,"players":0,"max":0,"name":"","error":"HTTP 503"})"));
  // With no gates nothing was tried, so the result is not ok but carries no error member.
  setGates({});
  EXPECT_EQ(nlohmann::ordered_json(gates->GetPlayers()),
            nlohmann::ordered_json::parse(R"({"ok":false,"players":0,"max":0,"name":""})"));
}

TEST(FetchDynamic, TimeLimitCoversTheWholeRequest) {
  GameServer slow;
  // The reply is held back for 1500 ms against a limit of 300. Returning within 1200 shows that
  // the call gave up by itself and did not wait for the server.
  slow.serveDynamic(R"({"clients":1})", 200, std::chrono::milliseconds(1500));
  const auto start = std::chrono::steady_clock::now();
  auto p = fetchDynamic({"a", "A", "127.0.0.1", slow.port()}, std::chrono::milliseconds(300));
  EXPECT_FALSE(p);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
}

// ---- The statistics site's page ----

std::string push(const std::string& literal) {
  // The literal goes in as it is and must bring its own quotes. That lets a row push text that is
  // not valid JSON.
  return "<script>self.__next_f.push([1," + literal + "])</script>";
}
// dump adds the quotes and escapes the inner ones, so "server" stands in the page as \"server\",
// the form it has inside a script's string.
std::string pushText(const std::string& text) { return push(nlohmann::json(text).dump()); }

// The second point has a time that cannot be read and is expected to drop out of the series. The
// third is 17:30:00.250 at +07:00, which is 10:30:00.250 UTC, so it must come out 1800250 ms after
// the first.
const char* kServer = R"({"players":41,"avgPlayers":30,"maxPlayers":90,"minPlayers":4,"rank":17,)"
                      R"("playerCounts":[{"playerCount":10,"timestmap":"2026-12-16T10:00:00Z"},)"
                      R"({"playerCount":12,"timestmap":"kemarin"},)"
                      R"({"playerCount":14,"timestmap":"2026-12-16T17:30:00.250+07:00"}],)"
                      R"("resources":["dalvo_phone","dalvo_radial"],"other":{"x":[1,2.5]}})";

struct PageCase {
  std::string name;
  std::string page;
  std::string error;  // empty: decodes to kServer
};

class ServerPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(ServerPages, Decode) {
  const PageCase& c = GetParam();
  auto doc = parseServerPage(c.page);
  if (!c.error.empty()) {
    ASSERT_FALSE(doc);
    // Only the start of the error is compared, because the rows for unreadable data give a fixed
    // prefix and the detail after it varies.
    EXPECT_EQ(doc.error().rfind(c.error, 0), 0u) << doc.error();
    return;
  }
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->players, 41);
  EXPECT_EQ(doc->rank, 17);
  EXPECT_EQ(doc->resources, (std::vector<std::string>{"dalvo_phone", "dalvo_radial"}));
  // maxPlayers comes out as peak, and updated is the time of the last readable point, not the time
  // of the fetch.
  const Metrics m = metricsFromDoc(*doc);
  EXPECT_EQ(nlohmann::ordered_json(m),
            nlohmann::ordered_json::parse(
                R"({"ok":true,"players":41,"avg":30,"peak":90,"min":4,"rank":17,)"
                R"("series":[{"t":1797415200000,"n":10},{"t":1797417000250,"n":14}],)"
                R"("updated":1797417000250})"));
}

// The object sits inside a longer row of page data, so the reader has to find where it starts and
// stop at its closing brace, leaving the final }] alone.
const std::string kFull = std::string(R"(0:["$","html",{"server":)") + kServer + "}]";

// The cuts fall inside names: 30 characters end at {"play and 40 end at ,"a just before vgPlayers.
// Pieces must therefore be joined with nothing between them, and a skipped piece must add nothing,
// or the name would break. "servers" must not pass for the anchor, nor may an anchor outside a
// push.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerPages,
    ::testing::Values(PageCase{"one piece", "<html>" + pushText(kFull) + "</html>", ""},
                      PageCase{"split across pushes",
                               pushText(kFull.substr(0, 30)) + "\n<p>between</p>\n" +
                                   pushText(kFull.substr(30, 100)) + pushText(kFull.substr(130)),
                               ""},
                      PageCase{"undecodable piece skipped",
                               pushText(kFull.substr(0, 40)) + push(R"("bad \x escape")") +
                                   push(R"("\ud800 lone")") + pushText(kFull.substr(40)),
                               ""},
                      PageCase{"other push kinds ignored",
                               "<script>self.__next_f.push([0])</script>" + pushText(kFull) +
                                   "<script>self.__next_f.push([2,\"x\"])</script>",
                               ""},
                      PageCase{"anchor missing", pushText(R"({"servers":{"players":1}})"),
                               "format halaman 5metrics berubah"},
                      PageCase{"no flight data",
                               std::string("<html>\"server\":{\"players\":1}</html>"),
                               "format halaman 5metrics berubah"},
                      PageCase{"fraction in a member", pushText(R"({"server":{"players":4.5}})"),
                               "gagal membaca data 5metrics: "},
                      PageCase{"wrong member type",
                               pushText(R"({"server":{"players":4,"resources":"all"}})"),
                               "gagal membaca data 5metrics: "},
                      PageCase{"object cut short", pushText(R"({"server":{"players":4,)"),
                               "gagal membaca data 5metrics: "}),
    testing::CaseName{});

// The fast decoder of flight pieces agrees with a full JSON parser.
TEST(FlightPieces, StringLiteralsDecodeAsJSONDoes) {
  // The failing ones cover unknown and short escapes, surrogates without their partner, a raw
  // control character, a closing quote that is itself escaped, and text without quotes.
  const char* literals[] = {
      R"("")",
      R"("plain text")",
      R"("esc \" \\ \/ \b \f \n \r \t")",
      R"("\u00e9\u4e2d\ud83d\ude00 end")",
      R"("raw UTF-8: é 中")",
      R"("bad \x")",
      R"("lone \ud800")",
      R"("lone low \udc00")",
      R"("short \u12")",
      R"("high then text \ud83dx")",
      "\"tab\there\"",
      R"("trailing backslash \")",
      R"(no quotes)",
  };
  for (const char* lit : literals) {
    std::string want;
    bool valid = true;
    try {
      want = nlohmann::json::parse(lit).get<std::string>();
    } catch (const std::exception&) {
      valid = false;
    }
    // Starting from text already there shows both halves of the contract: success appends, and
    // failure leaves the target as it was, even when the bad escape comes after good characters.
    std::string got = "keep";
    EXPECT_EQ(appendJSONString(lit, got), valid) << lit;
    EXPECT_EQ(got, valid ? "keep" + want : "keep") << lit;
  }
}

// A statistics site on loopback (HTTPS, the test CA) whose page can change.
class MetricsSite {
 public:
  MetricsSite() {
    // The route is set before the host starts. The handler runs on the server's side while the
    // test swaps the page, so it takes the lock for the reply's status and text as well as for the
    // lists.
    host.server().Get(R"(/server/(.*))",
                      [this](const httplib::Request& req, httplib::Response& res) {
                        std::lock_guard lock(mu);
                        paths.push_back(req.path);
                        agents.push_back(req.get_header_value("User-Agent"));
                        res.status = status;
                        res.set_content(page, "text/html");
                      });
    host.start();
  }
  // Page and status change under one lock, so a request never gets the new page with the old
  // status.
  void serve(std::string p, int s = 200) {
    std::lock_guard lock(mu);
    page = std::move(p);
    status = s;
  }
  size_t requests() {
    std::lock_guard lock(mu);
    return paths.size();
  }
  TlsHost host;
  std::mutex mu;
  std::string page;
  int status = 200;
  std::vector<std::string> paths, agents;
};

TEST_F(GatesInfoTest, MetricsCacheAndStaleFallback) {
  MetricsSite site;
  // The address and the CA file go into the environment before the first fetch, and the site must
  // already be running for its address to be known.
  ScopedEnv hostEnv(
      {{"DALVO_METRICS_URL", site.host.url("")}, {"DALVO_CA_FILE", site.host.caFile()}});
  app->config().update([](Config& c) { c.metricsId = "kq7vxe"; });

  site.serve("", 503);
  // Nothing is cached yet, so the failure itself is returned. It is not kept either: the next call
  // asks the site again.
  EXPECT_EQ(gates->GetMetrics().error, "5metrics HTTP 503");

  site.serve(pushText(kFull));
  EXPECT_EQ(gates->GetMetrics().players, 41);
  site.serve(pushText(R"({"server":{"players":99}})"));
  clock.advance(std::chrono::seconds(119));
  EXPECT_EQ(gates->GetMetrics().players, 41);  // fresh for 120 s
  // The two requests are the 503 and the first good page; the call at 119 s was answered from the
  // cache.
  EXPECT_EQ(site.requests(), 2u);

  site.serve("<html>maintenance</html>");
  // This makes 121 s since the good fetch, so the site is asked again. Its page has no server
  // object, and the old figures come back as a plain success with no error.
  clock.advance(std::chrono::seconds(2));
  const Metrics stale = gates->GetMetrics();
  EXPECT_TRUE(stale.ok);
  EXPECT_EQ(stale.players, 41);
  EXPECT_EQ(stale.error, "");
  EXPECT_EQ(site.requests(), 3u);
  EXPECT_EQ(gates->GetMetrics().players, 41);  // a failure left the time as it was
  EXPECT_EQ(site.requests(), 4u);

  site.serve(pushText(R"({"server":{"players":99}})"));
  // The clock has not moved, yet the site is asked, because the cached figures are still out of
  // date after the failures.
  const Metrics fresh = gates->GetMetrics();
  EXPECT_EQ(fresh.players, 99);
  // Without playerCounts the series is null in JSON, not an empty list, and there is no point to
  // take updated from.
  EXPECT_TRUE(nlohmann::ordered_json(fresh)["series"].is_null());
  EXPECT_EQ(fresh.updated, 0);
  EXPECT_EQ(site.paths[0], "/server/kq7vxe");
  EXPECT_EQ(site.agents[0], "VodedErarerez/1.0");

  app->config().update([](Config& c) { c.metricsId.clear(); });
  clock.advance(std::chrono::seconds(121));
  EXPECT_EQ(gates->GetMetrics().players, 99);  // stale beats "metricsId kosong"
  EXPECT_EQ(fetchServerDoc("").error(), "metricsId kosong");
}

TEST(ServerDocFetch, PageIsReadOnlyUpToEightMiB) {
  MetricsSite site;
  ScopedEnv hostEnv(
      {{"DALVO_METRICS_URL", site.host.url("")}, {"DALVO_CA_FILE", site.host.caFile()}});
  // In the first page the push starts 100 bytes before the cap. The anchor ends at byte 62 of the
  // push and still fits, but the string literal is cut before its closing quote, so the piece does
  // not count. With the filler behind, the page is over the cap too and still decodes: long pages
  // are cut, not refused.
  const std::string filler(kServerPageLimit - 100, ' ');
  site.serve(filler + pushText(kFull));
  EXPECT_EQ(fetchServerDoc("id").error(), "format halaman 5metrics berubah");
  site.serve(pushText(kFull) + filler);
  EXPECT_TRUE(fetchServerDoc("id"));
}

}  // namespace
}  // namespace dalvo
