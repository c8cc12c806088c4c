// Discord cards from the invite API and release notes from the releases API,
// both served on loopback over HTTPS, with the requests they got recorded.
#include <gtest/gtest.h>

#include "core/status.h"
#include "gates/gates.h"
#include "support/case_name.h"
#include "support/fivem_app.h"

namespace dalvo {
namespace {

using nlohmann::ordered_json;
using testing::ScopedEnv;
using testing::TlsHost;

// Answers by path from a table; records every path asked for.
class ApiHost {
 public:
  // One handler takes any path, so a request the test did not foresee is recorded too. It is
  // registered before start() because requests may come in from then on.
  ApiHost() {
    host.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      // Requests are handled on the server's own threads while the test changes answers or reads
      // the record, so both sides take this lock.
      std::lock_guard lock(mu);
      std::string full = req.path;
      // The query is part of the recorded text but not of the lookup below: an answer is
      // registered under its bare path, without "?with_counts=true".
      if (!req.params.empty()) full += "?" + httplib::detail::params_to_query_str(req.params);
      // Recorded before the lookup, so requests answered with 404 count as well.
      asked.push_back(full);
      headers.push_back(req.get_header_value("Accept"));
      auto it = answers.find(req.path);
      if (it == answers.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    });
    host.start();
  }
  // Replaces an earlier answer for the same path, which lets a test change what the server says
  // between two calls.
  void answer(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mu);
    answers[path] = {status, std::move(body)};
  }
  // Returns a copy, so the caller can sort or search it without holding the lock.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu);
    return asked;
  }
  TlsHost host;
  std::mutex mu;
  std::map<std::string, std::pair<int, std::string>> answers;
  std::vector<std::string> asked, headers;
};

// Points the invite, icon and release addresses at test hosts and lets the client accept the local
// server's certificate through DALVO_CA_FILE.
class CommunityTest : public testing::FiveMAppTest {
 protected:
  void SetUp() override {
    FiveMAppTest::SetUp();
    hostEnv =
        std::make_unique<ScopedEnv>(std::vector<std::pair<std::string, std::optional<std::string>>>{
            {"DALVO_DISCORD_API_URL", api.host.url("")},
            {"DALVO_DISCORD_CDN_URL", "https://cdn.test"},
            {"DALVO_RELEASES_URL", api.host.url("/repos/kuldo/dalvo/releases")},
            {"DALVO_CA_FILE", api.host.caFile()}});
    GatesHooks hooks;
    // Calls whatever trusted holds at that moment, so a test can swap the rule after SetUp has
    // built Gates.
    hooks.trustedURL = [this](const std::string& a, bool r) { return trusted(a, r); };
    gates = std::make_unique<Gates>(*app, *fivem, hooks);
  }
  // The reverse of SetUp: Gates goes first, while the environment and the app it was built with
  // still stand.
  void TearDown() override {
    gates.reset();
    hostEnv.reset();
    FiveMAppTest::TearDown();
  }
  void links(std::vector<DiscordLink> l) {
    app->config().update([&](Config& c) { c.discords = std::move(l); });
  }
  ordered_json cards() { return ordered_json(gates->GetDiscords()); }

  ApiHost api;
  std::unique_ptr<ScopedEnv> hostEnv;
  std::unique_ptr<Gates> gates;
  TrustRule trusted = defaultTrustedURL;  // the release notes' rule for links
};

// Builds an invite answer. guild is inserted as raw JSON, so the caller passes an object such as
// {} and not a quoted string.
std::string invite(int members, int online, const std::string& guild) {
  return R"({"code":"x","approximate_member_count":)" + std::to_string(members) +
         R"(,"approximate_presence_count":)" + std::to_string(online) + R"(,"guild":)" + guild +
         "}";
}

// The code is the last part of the path, without trailing slashes and with percent escapes
// decoded, so "zel%20mart/" gives "zel mart". A link without a code, or text that is no address,
// gives "".
TEST(InviteCode, FromLinks) {
  EXPECT_EQ(inviteCode("https://discord.gg/kuldorp"), "kuldorp");
  EXPECT_EQ(inviteCode("https://discord.gg/kuldorp//"), "kuldorp");
  EXPECT_EQ(inviteCode("https://discord.com/invite/zel%20mart/"), "zel mart");
  EXPECT_EQ(inviteCode("https://discord.gg/"), "");
  EXPECT_EQ(inviteCode("https://discord.gg"), "");
  EXPECT_EQ(inviteCode("bukan alamat"), "");
}

// An icon hash starting with "a_" becomes a .gif address and another a .png, while a null icon
// leaves the field empty. An answer with zero members counts as a failure and loses its icon too.
// Cards keep the order of the links, failed ones included.
TEST_F(CommunityTest, CardsInOrderWithIcons) {
  api.answer("/api/v10/invites/kuldorp", invite(5400, 870, R"({"id":"11","icon":"a_1234"})"));
  api.answer("/api/v10/invites/zelmart", invite(120, 9, R"({"id":"22","icon":"beef"})"));
  api.answer("/api/v10/invites/noicon", invite(7, 1, R"({"id":"33","icon":null})"));
  api.answer("/api/v10/invites/empty", invite(0, 0, R"({"id":"44","icon":"x"})"));
  links({{"Kuldo", "https://discord.gg/kuldorp/"},
         {"Zelmart", "https://discord.gg/zelmart"},
         {"No icon", "https://discord.gg/noicon"},
         {"Empty", "https://discord.gg/empty"},
         {"No code", "https://discord.gg/"},
         {"Gone", "https://discord.gg/gone"}});
  EXPECT_EQ(cards(), ordered_json::parse(R"([
    {"name":"Kuldo","url":"https://discord.gg/kuldorp/","ok":true,"members":5400,"online":870,
     "icon":"https://cdn.test/icons/11/a_1234.gif?size=64"},
    {"name":"Zelmart","url":"https://discord.gg/zelmart","ok":true,"members":120,"online":9,
     "icon":"https://cdn.test/icons/22/beef.png?size=64"},
    {"name":"No icon","url":"https://discord.gg/noicon","ok":true,"members":7,"online":1,"icon":""},
    {"name":"Empty","url":"https://discord.gg/empty","ok":false,"members":0,"online":0,"icon":""},
    {"name":"No code","url":"https://discord.gg/","ok":false,"members":0,"online":0,"icon":""},
    {"name":"Gone","url":"https://discord.gg/gone","ok":false,"members":0,"online":0,"icon":""}
  ])"));
  auto asked = api.requests();
  // Sorted because the order in which the requests arrive is not part of the check. Six links make
  // five requests: the one without a code is never asked for.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"/api/v10/invites/empty?with_counts=true",
                                             "/api/v10/invites/gone?with_counts=true",
                                             "/api/v10/invites/kuldorp?with_counts=true",
                                             "/api/v10/invites/noicon?with_counts=true",
                                             "/api/v10/invites/zelmart?with_counts=true"}));
}

// Names come from the config on each call, while the counts come from the cache, which is keyed by
// something other than the name.
TEST_F(CommunityTest, CacheKeepsNumbersButTakesNewNames) {
  api.answer("/api/v10/invites/kuldorp", invite(10, 2, R"({"id":"1","icon":"i"})"));
  api.answer("/api/v10/invites/empty", invite(0, 0, "{}"));
  links({{"Kuldo", "https://discord.gg/kuldorp"}, {"Empty", "https://discord.gg/empty"}});
  cards();
  api.answer("/api/v10/invites/kuldorp", invite(99, 9, R"({"id":"1","icon":"i"})"));
  links({{"Kuldo Roleplay", "https://discord.gg/kuldorp"}, {"Empty", "https://discord.gg/empty"}});
  // After 299 seconds the entry is still valid, so the card shows 10 although the server now says
  // 99. The 2 seconds added below make 301, and the new number appears.
  clock.advance(std::chrono::seconds(299));
  const ordered_json second = cards();
  EXPECT_EQ(second[0]["name"], "Kuldo Roleplay");
  EXPECT_EQ(second[0]["members"], 10);
  // The zero-member answer was not kept: asked both times.
  const auto asked = api.requests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/api/v10/invites/empty?with_counts=true"), 2);
  // Two requests in the first round and one in the second, for the empty invite alone.
  EXPECT_EQ(asked.size(), 3u);
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(cards()[0]["members"], 99);
}

// The version is trimmed and its leading V dropped, so "  V2.0.1 " is tried as 2.0.1, then v2.0.1.
// Neither has an answer here, so both get 404 and the latest release is used. The result carries
// the tag of the release found, not the version asked for.
TEST_F(CommunityTest, ReleaseNotesTriesTagThenVTagThenLatest) {
  trusted = [](const std::string& a, bool) { return a.rfind("https://github.com/", 0) == 0; };
  api.answer("/repos/kuldo/dalvo/releases/latest",
             R"({"tag_name":"v2.1.0","name":"Dalvo 2.1","body":"- satu\r\n- dua\r\n",)"
             R"("html_url":"https://github.com/kuldo/dalvo/releases/v2.1.0",)"
             R"("published_at":"2026-12-16T10:00:00Z"})");
  const ReleaseNotes n = gates->GetReleaseNotes("  V2.0.1 ");
  // Line ends in the body become plain "\n", and the publishing time is turned into milliseconds
  // since 1970.
  EXPECT_EQ(ordered_json(n),
            ordered_json::parse(R"({"ok":true,"tag":"v2.1.0","title":"Dalvo 2.1",)"
                                R"("body":"- satu\n- dua\n",)"
                                R"("url":"https://github.com/kuldo/dalvo/releases/v2.1.0",)"
                                R"("published":1797415200000})"));
  EXPECT_EQ(api.requests(), (std::vector<std::string>{"/repos/kuldo/dalvo/releases/tags/2.0.1",
                                                      "/repos/kuldo/dalvo/releases/tags/v2.0.1",
                                                      "/repos/kuldo/dalvo/releases/latest"}));
  EXPECT_EQ(api.headers[0], "application/vnd.github+json");
  // Cached under the trimmed version: no further request.
  EXPECT_EQ(ordered_json(gates->GetReleaseNotes("V2.0.1")), ordered_json(n));
  EXPECT_EQ(api.requests().size(), 3u);
}

// Bad details do not spoil the notes: a link that the default rule refuses becomes "", and a date
// that cannot be read becomes 0, with ok still true.
TEST_F(CommunityTest, ReleaseNotesEdgeAnswers) {
  api.answer("/repos/kuldo/dalvo/releases/tags/1.0.6",
             R"({"tag_name":"1.0.6","name":"x","body":"b","html_url":"https://evil.example/r",)"
             R"("published_at":"kemarin"})");
  const ReleaseNotes n = gates->GetReleaseNotes("1.0.6");
  EXPECT_TRUE(n.ok);
  EXPECT_EQ(n.url, "");
  EXPECT_EQ(n.published, 0);

  // Each step of the lookup gets an unusable answer: no tag_name, then status 500, then 300 KiB of
  // blanks before an object that names no tag. The result is the empty, failed one.
  api.answer("/repos/kuldo/dalvo/releases/tags/1.0.7", R"({"name":"no tag"})");
  api.answer("/repos/kuldo/dalvo/releases/tags/v1.0.7", "{}", 500);
  api.answer("/repos/kuldo/dalvo/releases/latest", std::string(300 * 1024, ' ') + "{}");
  EXPECT_EQ(
      ordered_json(gates->GetReleaseNotes("1.0.7")),
      ordered_json::parse(R"({"ok":false,"tag":"","title":"","body":"","url":"","published":0})"));
  // A failure is not kept: asked again.
  const size_t before = api.requests().size();
  gates->GetReleaseNotes("1.0.7");
  // Three more requests, one per step, since the failure was not cached.
  EXPECT_EQ(api.requests().size(), before + 3);
  // A blank version fails before the network is used, which the unchanged count below shows.
  EXPECT_FALSE(gates->GetReleaseNotes("   ").ok);
  EXPECT_EQ(api.requests().size(), before + 3);
}

// The page names the version: the notes of only the latest few versions are
// kept, the oldest going first.
TEST_F(CommunityTest, ReleaseNotesKeepOnlyTheLatestVersions) {
  // No tag has an answer, so each version falls through to this one and succeeds, and successes
  // are what the cache keeps.
  api.answer("/repos/kuldo/dalvo/releases/latest", R"({"tag_name":"v2.1.0"})");
  // Tells whether the call reached the server; false means that the notes came from the cache.
  const auto asked = [&](const std::string& version) {
    const size_t before = api.requests().size();
    EXPECT_TRUE(gates->GetReleaseNotes(version).ok) << version;
    return api.requests().size() > before;
  };
  // The loop includes its upper bound, so it asks for one version more than the cache holds and
  // pushes out exactly one, 9.0.0.
  for (size_t i = 0; i <= kNotesCacheEntries; ++i) EXPECT_TRUE(asked("9.0." + std::to_string(i)));
  EXPECT_FALSE(asked("9.0." + std::to_string(kNotesCacheEntries)));
  EXPECT_FALSE(asked("9.0.1"));
  // Checked last because this call fetches the notes again and stores them, which would push out
  // another entry.
  EXPECT_TRUE(asked("9.0.0"));  // the oldest went
}

// The lock covers the Discord cards but not the release notes, which a locked launcher can still
// show.
TEST_F(CommunityTest, LockedDiscordsAreNullButNotesStillWork) {
  api.answer("/repos/kuldo/dalvo/releases/tags/1.0.6", R"({"tag_name":"1.0.6"})");
  auto locked = lockedApp();
  Gates g(*locked.app, *locked.fivem);
  EXPECT_TRUE(ordered_json(g.GetDiscords()).is_null());
  EXPECT_TRUE(g.GetReleaseNotes("1.0.6").ok);
}

}  // namespace
}  // namespace dalvo
