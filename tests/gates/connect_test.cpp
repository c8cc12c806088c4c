// Connect over a real FiveM tree, with the system's real way of opening a
// link, whose handler records the link it was handed (gates/link_recorder.h).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fivem/processes.h"
#include "gates/gates.h"
#include "gates/link_recorder.h"
#include "support/case_name.h"
#include "support/fivem_app.h"
#include "support/named_process.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FiveMNamesLock;
using testing::LinkRecorder;
using testing::NamedProcess;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Runs Gates against a temporary FiveM tree and a recorder that stands in for the program opening
// links. Presence texts go into a vector instead of to Discord.
class ConnectTest : public testing::FiveMAppTest {
 protected:
  void SetUp() override {
    FiveMAppTest::SetUp();
    opener = std::make_unique<LinkRecorder>(work.path());
    GatesHooks hooks;
    hooks.setPresence = [this](const std::string& s) { presence.push_back(s); };
    gates = std::make_unique<Gates>(*app, *fivem, hooks);
    // Each gate covers one rule for building the link: the default port, ports that are not
    // positive, another port, IPv6 with and without a port, and two hosts that must be refused.
    // The build number is the setting Connect writes to the ini.
    app->config().update([](Config& c) {
      c.fivemSettings = {{"SavedBuildNumber", "3095"}};
      c.gates = {
          {"main", "Main Gate", "127.0.0.1", 30120}, {"zero", "Zero", "main.example", 0},
          {"neg", "Negative", "main.example", -4},   {"alt", "Alternative", "alt.example", 30125},
          {"v6", "IPv6", "2001:db8::7", 30125},      {"v6d", "IPv6 default", "2001:db8::8", 30120},
          {"bad", "Bad", "evil.example/x?y", 30120}, {"blank", "Blank", "", 30120}};
    });
  }
  // Gates was built on *app and *fivem, so it goes before the base class takes those down. The
  // recorder goes next, while the work folder it writes to still exists.
  void TearDown() override {
    gates.reset();
    opener.reset();
    FiveMAppTest::TearDown();
  }

  std::string record() const { return opener->record().string(); }
  // The links handed to the opener, once n have arrived (it runs detached),
  // one a line.
  std::string links(size_t n) {
    // Polls up to 500 times at 10 ms, about 5 seconds. On a timeout it returns whatever has
    // arrived, so the caller's comparison fails and shows the text. Counting newlines means a
    // half-written last line is not taken for a link, and extra lines already present are returned
    // rather than cut off.
    std::string got;
    for (int i = 0; i < 500; ++i) {
      got = fs::exists(record()) ? readFile(record()) : "";
      // The record may hold Windows line ends; without this, comparisons with "\n" would fail
      // there.
      std::erase(got, '\r');
      if (static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }

  TempDir work;
  std::unique_ptr<LinkRecorder> opener;
  std::unique_ptr<Gates> gates;
  std::vector<std::string> presence;
};

// A gate id with the link and message expected. An empty link also means that the call must fail.
struct ConnectCase {
  std::string name;
  std::string gate;
  std::string link;  // empty: no link is opened
  std::string msg;
};

class ConnectCases : public ConnectTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectCases, LinkAndAnswer) {
  const ConnectCase& c = GetParam();
  const ConnectResult r = gates->Connect(c.gate);
  EXPECT_EQ(r.msg, c.msg);
  EXPECT_EQ(r.ok, !c.link.empty());
  if (c.link.empty()) {
    // The opener runs detached, so a link sent by mistake could arrive after Connect returns. The
    // short wait gives it time to show up before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_TRUE(presence.empty());
  } else {
    EXPECT_EQ(links(1), c.link + "\n");
    ASSERT_EQ(presence.size(), 1u);
    EXPECT_EQ(presence[0].rfind("Connecting ke ", 0), 0u);
  }
}

// Port 30120, zero and negative ports are left out of the link, while 30125 is written. An IPv6
// host gets brackets just when a port follows, since its own colons would otherwise run into the
// port. Ids match by exact letter case, so "MAIN" is unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectCases,
    ::testing::Values(ConnectCase{"default port", "main", "fivem://connect/127.0.0.1",
                                  "Membuka FiveM & connecting ke Main Gate..."},
                      ConnectCase{"port zero", "zero", "fivem://connect/main.example",
                                  "Membuka FiveM & connecting ke Zero..."},
                      ConnectCase{"negative port", "neg", "fivem://connect/main.example",
                                  "Membuka FiveM & connecting ke Negative..."},
                      ConnectCase{"other port", "alt", "fivem://connect/alt.example:30125",
                                  "Membuka FiveM & connecting ke Alternative..."},
                      ConnectCase{"ipv6 other port", "v6", "fivem://connect/[2001:db8::7]:30125",
                                  "Membuka FiveM & connecting ke IPv6..."},
                      ConnectCase{"ipv6 default port", "v6d", "fivem://connect/2001:db8::8",
                                  "Membuka FiveM & connecting ke IPv6 default..."},
                      ConnectCase{"other letter case", "MAIN", "", "gate tidak dikenal"},
                      ConnectCase{"unknown", "nope", "", "gate tidak dikenal"},
                      ConnectCase{"host with url characters", "bad", "",
                                  "host gate tidak valid: \"evil.example/x?y\""},
                      ConnectCase{"blank host", "blank", "", "host gate kosong"}),
    testing::CaseName{});

TEST_F(ConnectTest, PresenceTextNamesTheGate) {
  ASSERT_TRUE(gates->Connect("alt").ok);
  EXPECT_EQ(presence, std::vector<std::string>{"Connecting ke Alternative"});
}

// The fixture's tree starts without an ini. Creating one counts as no obstacle, so the same call
// goes on to open the link.
TEST_F(ConnectTest, MissingIniIsCreatedThenConnects) {
  ASSERT_FALSE(fs::exists(tree.ini()));
  ASSERT_TRUE(gates->Connect("main").ok);
  EXPECT_EQ(readFile(tree.ini()), "[Game]\r\nSavedBuildNumber=3095\r\n");
  EXPECT_EQ(links(1), "fivem://connect/127.0.0.1\n");
}

// Changing the ini from 2612 to 3095 under a running client refuses the connection, but the new
// value is already written and the old file backed up. The user's second click then finds nothing
// to change.
TEST_F(ConnectTest, RunningFiveMMustCloseAfterAChange) {
  FiveMNamesLock shared(false);
  // Uses the real process list so that the child below is what makes FiveM count as running.
  processes.fivemRunning = isFivemRunning;  // the real process list
  writeFile(tree.ini(), "[Game]\r\nSavedBuildNumber=2612\r\n");
  {
    NamedProcess client("FiveM.exe");
    const ConnectResult r = gates->Connect("main");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(
        r.msg,
        "Konfigurasi server baru diterapkan. Tutup FiveM sepenuhnya, lalu klik Connect lagi.");
    EXPECT_EQ(readFile(tree.ini()), "[Game]\r\nSavedBuildNumber=3095\r\n");
    EXPECT_TRUE(fs::exists(tree.ini() + ".dalvobak"));
    // Still running but nothing left to change: the running client gets the link.
    EXPECT_TRUE(gates->Connect("main").ok);
    // One line in total shows that the refused first attempt opened no link.
    EXPECT_EQ(links(1), "fivem://connect/127.0.0.1\n");
  }
  // The child ended with the block above, so this connection runs without a client.
  EXPECT_TRUE(gates->Connect("alt").ok);
  EXPECT_EQ(links(2), "fivem://connect/127.0.0.1\nfivem://connect/alt.example:30125\n");
}

TEST_F(ConnectTest, WithoutFiveMFolder) {
  fs::remove_all(tree.install());
  // Clears the stored folder too; with the install folder removed, neither the setting nor
  // detection has anything to offer.
  app->config().update([](Config& c) { c.fivemDir.clear(); });
  EXPECT_EQ(gates->Connect("main").msg,
            "Pilih lokasi FiveM dulu lewat tombol Lokasi FiveM di atas.");
}

TEST_F(ConnectTest, OpenerThatCannotStart) {
  // The old recorder must be undone before the new one is set up, since both change the same
  // system-wide state. Assigning directly would build the new one first, and destroying the old
  // one would then undo its work.
  opener.reset();
  opener = std::make_unique<LinkRecorder>(work.path(), LinkRecorder::Handler::kCannotStart);
  const ConnectResult r = gates->Connect("main");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg.rfind("gagal membuka FiveM: ", 0), 0u) << r.msg;
  // Presence is announced after the link was opened, so a failed opener leaves none.
  EXPECT_TRUE(presence.empty());
}

TEST_F(ConnectTest, LockedLauncherRefusesEverything) {
  auto locked = lockedApp();
  // A separate Gates on the locked app, since the fixture's own one is bound to the unlocked app.
  Gates g(*locked.app, *locked.fivem);
  EXPECT_EQ(g.Connect("main").msg.rfind("Launcher terkunci", 0), 0u);
  const NetResult t = g.TestGate("main");
  EXPECT_EQ(t.gate, "main");
  EXPECT_EQ(t.sent, 0);
  EXPECT_EQ(t.error.rfind("Launcher terkunci", 0), 0u);
  EXPECT_EQ(g.GetPlayers().error.rfind("Launcher terkunci", 0), 0u);
  EXPECT_EQ(g.GetMetrics().error.rfind("Launcher terkunci", 0), 0u);
  EXPECT_TRUE(nlohmann::ordered_json(g.GetDiscords()).is_null());
}

// A refused test sends no packets and carries its reason in error. The unknown id is echoed as
// given, while host stays empty because no gate was found.
TEST_F(ConnectTest, TestGateRefusals) {
  NetResult r = gates->TestGate("MAIN");
  EXPECT_EQ(r.gate, "MAIN");
  EXPECT_EQ(r.error, "gate tidak dikenal");
  EXPECT_EQ(r.sent, 0);
  EXPECT_EQ(r.host, "");
  EXPECT_EQ(gates->TestGate("bad").error, "host gate tidak valid: \"evil.example/x?y\"");
  // r still holds the answer for the unknown gate, so this fixes the field names and zero values
  // of a refusal as the page receives them.
  EXPECT_EQ(
      nlohmann::ordered_json(r),
      nlohmann::ordered_json::parse(
          R"({"gate":"MAIN","host":"","ok":false,"sent":0,"recv":0,"loss":0.0,"min":0.0,)"
          R"("avg":0.0,"max":0.0,"jitter":0.0,"rating":"","level":0,"error":"gate tidak dikenal"})"));
}

}  // namespace
}  // namespace dalvo
