/*
 * Runs the presence client against a fake Discord peer that listens in the fixture's runtime
 * folder, with a test clock in place of real waiting. A test builds the client with makePresence,
 * starts its loop with startLoop and firstCycle, and steps further cycles with runCycles. The
 * client and the peer work while the test runs on, so waitForActivities comes before a recorded
 * activity is indexed. What the client believes about the connection is read back through
 * GetRPCStatus.
 */
#include "community/presence.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "community/presence_fixture.h"
#include "platform/platform.h"
#include "support/case_name.h"
#include "support/host.h"

namespace dalvo {
namespace {

using testing::FakeDiscord;
using testing::PresenceTest;
using namespace std::chrono_literals;

TEST_F(PresenceTest, IdleWithoutAnApplicationId) {
  FakeDiscord peer(runtime());
  // Blanks alone count as no id, so the client stays disabled although a peer is listening.
  makePresence("   ");
  // A default-constructed stop token can never be asked to stop, so a run() that entered its loop
  // would hang the test here.
  presence_->run(std::stop_token());  // returns at once
  presence_->setState("Connecting ke Main Gate");
  RPCStatus st = presence_->GetRPCStatus();
  EXPECT_FALSE(st.enabled);
  EXPECT_FALSE(st.connected);
  EXPECT_EQ(peer.handshakes(), 0);
  EXPECT_TRUE(clock_.sleeps().empty());
  // ordered_json keeps insertion order, so the text comparison also fixes the order of the fields.
  nlohmann::ordered_json j = st;
  EXPECT_EQ(j.dump(), R"({"enabled":false,"connected":false,"state":"Connecting ke Main Gate"})");
}

TEST_F(PresenceTest, HandshakesAndSendsTheActivityEveryFifteenSeconds) {
  FakeDiscord peer(runtime());
  // The padding must be gone by the time the id reaches the handshake.
  makePresence(" 123456789012345678 ");
  EXPECT_EQ(presence_->GetRPCStatus().state, "Memilih Gerbang Server");
  startLoop();
  firstCycle();
  ASSERT_TRUE(peer.waitForActivities(1));
  EXPECT_EQ(peer.handshakeBodies().at(0),
            (nlohmann::json{{"client_id", "123456789012345678"}, {"v", 1}}));
  nlohmann::json act = peer.activities().at(0);
  EXPECT_EQ(act["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(act["args"]["pid"], platform::currentProcessId());
  EXPECT_EQ(act["args"]["activity"]["details"], "Dalvo Launcher · Kuldo Roleplay");
  EXPECT_EQ(act["args"]["activity"]["state"], "Memilih Gerbang Server");
  const auto start = act["args"]["activity"]["timestamps"]["start"].get<long long>();
  // duration_cast truncates the clock's time to whole seconds; a start sent in milliseconds would
  // be a thousand times larger.
  EXPECT_EQ(start,
            std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch())
                .count());
  ASSERT_TRUE(act["nonce"].is_string());
  // npos means that no character outside 0-9 was found: the nonce is a decimal number carried as a
  // string.
  EXPECT_EQ(act["nonce"].get<std::string>().find_first_not_of("0123456789"), std::string::npos);
  EXPECT_TRUE(presence_->GetRPCStatus().connected);
  EXPECT_EQ(clock_.sleeps().at(0), 15s);

  // One activity came from the first cycle, so two more make three and index 2 is the newest.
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

  // The peer appears only after a failed connect and a setState, so its very first activity must
  // already carry the stored text.
  FakeDiscord peer(runtime());
  runCycles(1);
  ASSERT_TRUE(peer.waitForActivities(1));
  EXPECT_EQ(peer.activities().at(0)["args"]["activity"]["state"], "Connecting ke Main Gate");

  presence_->setState("Connecting ke Alternative");  // no clock advance: sent at once
  ASSERT_TRUE(peer.waitForActivities(2));
  EXPECT_EQ(peer.activities().at(1)["args"]["activity"]["state"], "Connecting ke Alternative");
}

// An empty sub means the runtime folder itself; index is the number of the pipe, 0 to 9.
struct PeerPlace {
  std::string name;
  std::string sub;  // folder under the runtime folder
  int index;
};

class PresencePeerPlace : public PresenceTest, public ::testing::WithParamInterface<PeerPlace> {};

TEST_P(PresencePeerPlace, FindsThePeer) {
  // Joining an empty name to a path would leave a trailing separator, so the runtime folder is
  // then passed as it is.
  FakeDiscord peer(GetParam().sub.empty() ? runtime() : runtime() / GetParam().sub,
                   GetParam().index);
  makePresence("123456789012345678");
  startLoop();
  firstCycle();
  EXPECT_TRUE(peer.waitForActivities(1));
  EXPECT_TRUE(presence_->GetRPCStatus().connected);
}

// Any of the ten numbers; on Linux also in the Flatpak and Snap builds' folders.
std::vector<PeerPlace> peerPlaces() {
  std::vector<PeerPlace> places = {
      {"first pipe", "", 0}, {"second pipe", "", 1}, {"last pipe", "", 9}};
  // The list is built at run time because its length depends on the platform: three cases on
  // Windows, five elsewhere. The snap entry uses number 2 to show that the numbers are searched in
  // the subfolders too.
  if (!testing::kWindowsBuild) {
    places.push_back({"flatpak", "app/com.discordapp.Discord", 0});
    places.push_back({"snap", "snap.discord", 2});
  }
  return places;
}

INSTANTIATE_TEST_SUITE_P(Cases, PresencePeerPlace, ::testing::ValuesIn(peerPlaces()),
                         testing::CaseName());

// A reply that breaks the protocol (or none) ends the connection; the next
// cycle connects again and the activity goes through.
struct Misbehaviour {
  std::string name;
  FakeDiscord::Reply reply;
  // True when the bad reply answers the handshake, so no activity gets out; false when it answers
  // an activity sent over a working connection.
  bool onHandshake;
};

class PresenceMisbehavingPeer : public PresenceTest,
                                public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(PresenceMisbehavingPeer, DropsTheConnectionAndReconnects) {
  FakeDiscord peer(runtime());
  makePresence("123456789012345678");
  if (GetParam().onHandshake) {
    // Set before the loop starts, so that the first handshake already meets it.
    peer.misbehave(GetParam().reply);
    startLoop();
    firstCycle();
    EXPECT_FALSE(presence_->GetRPCStatus().connected);
    EXPECT_TRUE(peer.activities().empty());
  } else {
    startLoop();
    firstCycle();
    ASSERT_TRUE(peer.waitForActivities(1));
    // Set only after a good exchange, so that the reply to the next setState is the bad one.
    peer.misbehave(GetParam().reply);
    presence_->setState("Connecting ke Main Gate");  // its reply breaks the pipe
    EXPECT_FALSE(presence_->GetRPCStatus().connected);
    EXPECT_EQ(presence_->GetRPCStatus().state, "Connecting ke Main Gate");
  }
  // A peer can record an activity and still fail to answer it, as the stop test below relies on.
  // The count is therefore taken after the failure: if it is 2 here, the new connection has to
  // bring a third.
  const size_t before = peer.activities().size();
  runCycles(1);
  ASSERT_TRUE(peer.waitForActivities(before + 1));
  EXPECT_TRUE(presence_->GetRPCStatus().connected);
  // Both branches come to two: the first handshake, good or bad, and the reconnect. The peer is
  // never told to behave again, so misbehave has to cover a single reply.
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
  // The status is read after a cycle has tried the dead connection, since quitting the peer tells
  // the client nothing by itself in this test.
  runCycles(1);
  EXPECT_FALSE(presence_->GetRPCStatus().connected);
  runCycles(1);  // still gone: tried again, quietly
  EXPECT_FALSE(presence_->GetRPCStatus().connected);

  presence_->setState("Connecting ke Main Gate");
  // The new peer starts its own record, so the wait is for one activity and index 0 is the first
  // after the restart.
  peer = std::make_unique<FakeDiscord>(runtime());
  runCycles(1);
  ASSERT_TRUE(peer->waitForActivities(1));
  EXPECT_TRUE(presence_->GetRPCStatus().connected);
  EXPECT_EQ(peer->activities().at(0)["args"]["activity"]["state"], "Connecting ke Main Gate");
}

TEST_F(PresenceTest, StopEndsTheLoopWhileAReplyIsAwaited) {
  FakeDiscord peer(runtime());
  // The limit lies far above the 5 s allowed below, so the test passes only if stop() breaks the
  // wait, not if the wait times out.
  makePresence("123456789012345678", /*ioLimit=*/30s);
  startLoop();
  firstCycle();
  ASSERT_TRUE(peer.waitForActivities(1));
  peer.misbehave(FakeDiscord::Reply::kSilent);
  // With a silent peer setState blocks in its caller, so it runs on its own thread and leaves this
  // one free to call stop().
  std::thread sender([&] { presence_->setState("Connecting ke Main Gate"); });
  ASSERT_TRUE(peer.waitForActivities(2));  // the send is now waiting for its reply
  // Real time is measured because real threads are blocked; both joins fall inside the bound.
  const auto began = std::chrono::steady_clock::now();
  presence_->stop();
  sender.join();
  loop_.reset();  // joins the loop
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_FALSE(presence_->GetRPCStatus().connected);
}

}  // namespace
}  // namespace dalvo
