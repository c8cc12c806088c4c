#include "community/presence.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "core/app.h"
#include "support/case_name.h"
#include "support/fake_clock.h"
#include "support/fake_discord.h"
#include "support/fivem_tree.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

using testing::FakeClock;
using testing::FakeDiscord;
using testing::ScopedEnv;
using testing::TempDir;
using namespace std::chrono_literals;

// A presence client with a fake clock and its own runtime folder, where the
// tests put fake Discord peers.
class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ =
        std::make_unique<ScopedEnv>(std::vector<std::pair<std::string, std::optional<std::string>>>{
            {"XDG_RUNTIME_DIR", runtime().string()}, {"TMPDIR", (dir_ / "tmp").string()}});
    std::filesystem::create_directories(runtime());
  }

  void TearDown() override {
    loop_.reset();
    presence_.reset();
    app_.reset();
  }

  std::filesystem::path runtime() const { return dir_ / "run"; }

  void makePresence(const std::string& appId, std::chrono::milliseconds ioLimit = 300ms) {
    testing::writeFile(dir_ / "config.json", nlohmann::json{{"discordAppId", appId}}.dump());
    app_ = std::make_unique<App>(AppOptions{(dir_ / "config.json").string(), &clock_});
    presence_ = std::make_unique<Presence>(*app_, PresenceOptions{ioLimit});
  }

  void startLoop() {
    loop_ = std::make_unique<std::jthread>([this](std::stop_token st) { presence_->run(st); });
  }

  // Lets the loop run `cycles` more cycles (each ends by asking for a sleep).
  void runCycles(int cycles) {
    for (int i = 0; i < cycles; ++i) {
      ASSERT_TRUE(clock_.waitForSleeps(++sleeps_));
      clock_.advance(kPresencePeriod);
    }
    ASSERT_TRUE(clock_.waitForSleeps(sleeps_ + 1));
  }
  // Waits for the first cycle to finish.
  void firstCycle() { ASSERT_TRUE(clock_.waitForSleeps(sleeps_ + 1)); }

  TempDir dir_;
  FakeClock clock_;
  std::unique_ptr<ScopedEnv> env_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Presence> presence_;
  std::unique_ptr<std::jthread> loop_;
  size_t sleeps_ = 0;
};

TEST_F(PresenceTest, IdleWithoutAnApplicationId) {
  FakeDiscord peer(runtime());
  makePresence("   ");
  presence_->run(std::stop_token());  // returns at once
  presence_->setState("Connecting ke Main Gate");
  RPCStatus st = presence_->GetRPCStatus();
  EXPECT_FALSE(st.enabled);
  EXPECT_FALSE(st.connected);
  EXPECT_EQ(peer.handshakes(), 0);
  EXPECT_TRUE(clock_.sleeps().empty());
  nlohmann::ordered_json j = st;
  EXPECT_EQ(j.dump(), R"({"enabled":false,"connected":false,"state":"Connecting ke Main Gate"})");
}

TEST_F(PresenceTest, HandshakesAndSendsTheActivityEveryFifteenSeconds) {
  FakeDiscord peer(runtime());
  makePresence(" 123456789012345678 ");
  EXPECT_EQ(presence_->GetRPCStatus().state, "Memilih Gerbang Server");
  startLoop();
  firstCycle();
  ASSERT_TRUE(peer.waitForActivities(1));
  EXPECT_EQ(peer.handshakeBodies().at(0),
            (nlohmann::json{{"client_id", "123456789012345678"}, {"v", 1}}));
  nlohmann::json act = peer.activities().at(0);
  EXPECT_EQ(act["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(act["args"]["pid"], getpid());
  EXPECT_EQ(act["args"]["activity"]["details"], "Dalvo Launcher · Kuldo Roleplay");
  EXPECT_EQ(act["args"]["activity"]["state"], "Memilih Gerbang Server");
  const auto start = act["args"]["activity"]["timestamps"]["start"].get<long long>();
  EXPECT_EQ(start,
            std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch())
                .count());
  ASSERT_TRUE(act["nonce"].is_string());
  EXPECT_EQ(act["nonce"].get<std::string>().find_first_not_of("0123456789"), std::string::npos);
  EXPECT_TRUE(presence_->GetRPCStatus().connected);
  EXPECT_EQ(clock_.sleeps().at(0), 15s);

  runCycles(2);
  ASSERT_TRUE(peer.waitForActivities(3));
  EXPECT_EQ(peer.handshakes(), 1);  // one connection serves every cycle
  // The start time stays the launcher's start.
  EXPECT_EQ(peer.activities().at(2)["args"]["activity"]["timestamps"]["start"], start);
  EXPECT_NE(peer.activities().at(2)["nonce"], act["nonce"]);
}

TEST_F(PresenceTest, SetStateSendsAtOnceWhenConnectedElseAfterTheNextConnect) {
  makePresence("123456789012345678");
  startLoop();
  firstCycle();  // nobody listens
  EXPECT_FALSE(presence_->GetRPCStatus().connected);
  presence_->setState("Connecting ke Main Gate");
  EXPECT_EQ(presence_->GetRPCStatus().state, "Connecting ke Main Gate");

  FakeDiscord peer(runtime());
  runCycles(1);
  ASSERT_TRUE(peer.waitForActivities(1));
  EXPECT_EQ(peer.activities().at(0)["args"]["activity"]["state"], "Connecting ke Main Gate");

  presence_->setState("Connecting ke Alternative");  // no clock advance: sent at once
  ASSERT_TRUE(peer.waitForActivities(2));
  EXPECT_EQ(peer.activities().at(1)["args"]["activity"]["state"], "Connecting ke Alternative");
}

struct PeerPlace {
  std::string name;
  std::string sub;  // folder under the runtime folder
  int index;
};

class PresencePeerPlace : public PresenceTest, public ::testing::WithParamInterface<PeerPlace> {};

TEST_P(PresencePeerPlace, FindsThePeer) {
  FakeDiscord peer(GetParam().sub.empty() ? runtime() : runtime() / GetParam().sub,
                   GetParam().index);
  makePresence("123456789012345678");
  startLoop();
  firstCycle();
  EXPECT_TRUE(peer.waitForActivities(1));
  EXPECT_TRUE(presence_->GetRPCStatus().connected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PresencePeerPlace,
                         ::testing::Values(PeerPlace{"first pipe", "", 0},
                                           PeerPlace{"second pipe", "", 1},
                                           PeerPlace{"last pipe", "", 9},
                                           PeerPlace{"flatpak", "app/com.discordapp.Discord", 0},
                                           PeerPlace{"snap", "snap.discord", 2}),
                         testing::CaseName());

TEST_F(PresenceTest, FallsBackToTheTemporaryFolder) {
  FakeDiscord peer(dir_ / "tmp", 0);
  makePresence("123456789012345678");
  startLoop();
  firstCycle();
  EXPECT_TRUE(peer.waitForActivities(1));
}

TEST(PresencePipes, CandidatesInOrder) {
  ScopedEnv env({{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}});
  auto c = platform::discordPipeCandidates();
  ASSERT_EQ(c.size(), 90u);
  EXPECT_EQ(c[0], "/run/user/1000/discord-ipc-0");
  EXPECT_EQ(c[9], "/run/user/1000/discord-ipc-9");
  EXPECT_EQ(c[10], "/run/user/1000/app/com.discordapp.Discord/discord-ipc-0");
  EXPECT_EQ(c[20], "/run/user/1000/snap.discord/discord-ipc-0");
  EXPECT_EQ(c[30], "/var/tmp/discord-ipc-0");
  EXPECT_EQ(c[60], "/tmp/discord-ipc-0");
}

// A reply that breaks the protocol (or none) ends the connection; the next
// cycle connects again and the activity goes through.
struct Misbehaviour {
  std::string name;
  FakeDiscord::Reply reply;
  bool onHandshake;
};

class PresenceMisbehavingPeer : public PresenceTest,
                                public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(PresenceMisbehavingPeer, DropsTheConnectionAndReconnects) {
  FakeDiscord peer(runtime());
  makePresence("123456789012345678");
  if (GetParam().onHandshake) {
    peer.misbehave(GetParam().reply);
    startLoop();
    firstCycle();
    EXPECT_FALSE(presence_->GetRPCStatus().connected);
    EXPECT_TRUE(peer.activities().empty());
  } else {
    startLoop();
    firstCycle();
    ASSERT_TRUE(peer.waitForActivities(1));
    peer.misbehave(GetParam().reply);
    presence_->setState("Connecting ke Main Gate");  // its reply breaks the pipe
    EXPECT_FALSE(presence_->GetRPCStatus().connected);
    EXPECT_EQ(presence_->GetRPCStatus().state, "Connecting ke Main Gate");
  }
  const size_t before = peer.activities().size();
  runCycles(1);
  ASSERT_TRUE(peer.waitForActivities(before + 1));
  EXPECT_TRUE(presence_->GetRPCStatus().connected);
  EXPECT_EQ(peer.handshakes(), 2);
  EXPECT_EQ(peer.activities().back()["args"]["activity"]["state"], presence_->GetRPCStatus().state);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresenceMisbehavingPeer,
    ::testing::Values(Misbehaviour{"oversized reply", FakeDiscord::Reply::kOversized, false},
                      Misbehaviour{"cut reply", FakeDiscord::Reply::kCutFrame, false},
                      Misbehaviour{"garbage reply", FakeDiscord::Reply::kGarbage, false},
                      Misbehaviour{"closed before replying", FakeDiscord::Reply::kClose, false},
                      Misbehaviour{"silent", FakeDiscord::Reply::kSilent, false},
                      Misbehaviour{"oversized handshake", FakeDiscord::Reply::kOversized, true},
                      Misbehaviour{"garbage handshake", FakeDiscord::Reply::kGarbage, true},
                      Misbehaviour{"silent handshake", FakeDiscord::Reply::kSilent, true}),
    testing::CaseName());

TEST_F(PresenceTest, ReconnectsAfterThePeerRestarts) {
  auto peer = std::make_unique<FakeDiscord>(runtime());
  makePresence("123456789012345678");
  startLoop();
  firstCycle();
  ASSERT_TRUE(peer->waitForActivities(1));
  peer.reset();  // Discord quits
  runCycles(1);
  EXPECT_FALSE(presence_->GetRPCStatus().connected);
  runCycles(1);  // still gone: tried again, quietly
  EXPECT_FALSE(presence_->GetRPCStatus().connected);

  presence_->setState("Connecting ke Main Gate");
  peer = std::make_unique<FakeDiscord>(runtime());
  runCycles(1);
  ASSERT_TRUE(peer->waitForActivities(1));
  EXPECT_TRUE(presence_->GetRPCStatus().connected);
  EXPECT_EQ(peer->activities().at(0)["args"]["activity"]["state"], "Connecting ke Main Gate");
}

TEST_F(PresenceTest, StopEndsTheLoopWhileAReplyIsAwaited) {
  FakeDiscord peer(runtime());
  makePresence("123456789012345678", /*ioLimit=*/30s);
  startLoop();
  firstCycle();
  ASSERT_TRUE(peer.waitForActivities(1));
  peer.misbehave(FakeDiscord::Reply::kSilent);
  std::thread sender([&] { presence_->setState("Connecting ke Main Gate"); });
  ASSERT_TRUE(peer.waitForActivities(2));  // the send is now waiting for its reply
  const auto began = std::chrono::steady_clock::now();
  presence_->stop();
  sender.join();
  loop_.reset();  // joins the loop
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_FALSE(presence_->GetRPCStatus().connected);
}

}  // namespace
}  // namespace dalvo

namespace dalvo {
namespace {

// A socket of another user in a shared folder is never spoken to: it could
// collect the activity or answer with a forged identity.
TEST(PresencePipes, RefusesASocketOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string path = (dir / "discord-ipc-0").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
      _exit(2);
    (void)!::write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  ::close(ready[1]);  // a child that fails ends the read below
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  {
    ScopedEnv env({{"XDG_RUNTIME_DIR", dir.str()}, {"TMPDIR", dir.str()}});
    auto opened = platform::openDiscordPipe();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "discord ipc pipe tidak ditemukan");
  }
  ::close(ready[0]);
}

}  // namespace
}  // namespace dalvo
