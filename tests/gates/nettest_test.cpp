// The gate network test: its formulas and rating table, the real probes on
// loopback, and a whole paced test with its progress events.
#include "gates/nettest.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/case_name.h"
#include "support/fake_clock.h"
#include "support/game_server.h"

namespace dalvo {
namespace {

using testing::FakeClock;
using testing::GameServer;

// One row of the rating table: probe times to feed in, then the figures expected from them. avg
// and jitter are in milliseconds and loss is a percentage. Level 0 goes with two different words,
// "Buruk" and "Tidak Terhubung", so level and rating are both compared.
struct StatsCase {
  std::string name;
  std::vector<double> tcp;  // -1: failed connect
  std::vector<double> udp;  // -1: no answer
  double avg, jitter, loss;
  int level;
  std::string rating;
};

class NetFormulas : public ::testing::TestWithParam<StatsCase> {};

TEST_P(NetFormulas, FiguresAndRating) {
  const StatsCase& c = GetParam();
  NetStats s;
  // The order of the TCP times matters, because jitter comes from the steps between neighbouring
  // successes: 10, 30, 20 gives (20 + 10) / 2 = 15, while the same times sorted would give 10.
  for (double ms : c.tcp) s.addTCP(ms);
  for (double ms : c.udp) s.addUDP(ms);
  EXPECT_DOUBLE_EQ(s.avg(), c.avg);
  EXPECT_DOUBLE_EQ(s.jitter(), c.jitter);
  EXPECT_NEAR(s.loss(), c.loss, 1e-9);
  // rate takes the count of successful connects besides loss and average, since an average of 0
  // with no connect at all must read as not connected and not as very fast.
  const Rating r = rate(s.tcpOK, s.loss(), s.avg());
  EXPECT_EQ(r.level, c.level);
  EXPECT_EQ(r.word, c.rating);
}

std::vector<double> times(int n, double v) { return std::vector<double>(n, v); }
// Builds the UDP side of a row: the answers first, then the failures as -1, so answered(27, 3)
// stands for 3 lost of 30, a loss of 10. The 5 ms never shows in a figure: rows with TCP times of
// 20 still expect an average of 20.
std::vector<double> answered(int yes, int no) {
  auto v = times(yes, 5);
  v.insert(v.end(), no, -1);
  return v;
}

// The rows pin the edges of each level. An average of exactly 30, 80 or 150 already falls to the
// lower level, while a loss of exactly 15 still keeps level 1. Loss comes from UDP unless UDP
// never answered; then failed connects count, so 1 of 4 gives 25.
INSTANTIATE_TEST_SUITE_P(
    Table, NetFormulas,
    ::testing::Values(
        StatsCase{"all 20ms answered", times(30, 20), times(30, 5), 20, 0, 0, 3, "Sangat Baik"},
        StatsCase{"jitter of 10 30 20", {10, 30, 20}, times(3, 5), 20, 15, 0, 3, "Sangat Baik"},
        StatsCase{"failed cycles are skipped in jitter",
                  {10, -1, 30, -1},
                  answered(4, 0),
                  20,
                  20,
                  0,
                  3,
                  "Sangat Baik"},
        StatsCase{"udp never answered judged by tcp", times(30, 20), answered(0, 30), 20, 0, 0, 3,
                  "Sangat Baik"},
        StatsCase{
            "tcp loss when udp silent", {20, 20, 20, -1}, answered(0, 4), 20, 0, 25, 0, "Buruk"},
        StatsCase{"udp answered 27 of 30", times(30, 20), answered(27, 3), 20, 0, 10, 1, "Sedang"},
        StatsCase{"avg exactly 30", times(5, 30), times(5, 5), 30, 0, 0, 2, "Baik"},
        StatsCase{"avg 29.9", times(5, 29.9), times(5, 5), 29.9, 0, 0, 3, "Sangat Baik"},
        StatsCase{"avg exactly 80", times(5, 80), times(5, 5), 80, 0, 0, 1, "Sedang"},
        StatsCase{"avg exactly 150", times(5, 150), times(5, 5), 150, 0, 0, 0, "Buruk"},
        StatsCase{"loss exactly 15 avg 50", times(20, 50), answered(17, 3), 50, 0, 15, 1, "Sedang"},
        StatsCase{"loss just over 2", times(5, 10), answered(97, 3), 10, 0, 3, 2, "Baik"},
        StatsCase{"nothing connected", {-1, -1}, answered(1, 1), 0, 0, 50, 0, "Tidak Terhubung"},
        StatsCase{"nothing sent", {}, {}, 0, 0, 0, 0, "Tidak Terhubung"}),
    testing::CaseName{});

TEST(NetStats, MinMaxFollowSuccessesOnly) {
  NetStats s;
  s.addTCP(-1);
  // A failure leaves min at its starting 0, and the first success has to replace that 0 instead of
  // being compared with it, or min could never rise to 7 below.
  EXPECT_EQ(s.min, 0);
  s.addTCP(12);
  s.addTCP(-1);
  s.addTCP(7);
  s.addTCP(30);
  EXPECT_EQ(s.min, 7);
  EXPECT_EQ(s.max, 30);
  EXPECT_EQ(s.tcpSent, 5);
  EXPECT_EQ(s.tcpOK, 3);
}

TEST(NetProbes, LoopbackTcpAndUdp) {
  GameServer server;
  auto tcp = tcpProbe("127.0.0.1", server.port(), kTcpProbeLimit);
  ASSERT_TRUE(tcp) << tcp.error();
  EXPECT_GE(*tcp, 0);
  EXPECT_LT(*tcp, 500);

  EXPECT_GE(udpProbe("127.0.0.1", server.port()), 0);
  ASSERT_EQ(server.udpQueries().size(), 1u);
  // Four 0xFF bytes and 21 characters of text make the 25 bytes checked next. A \x escape takes in
  // every hex digit that follows, and the literal works only because g is not one.
  EXPECT_EQ(server.udpQueries()[0], std::string("\xFF\xFF\xFF\xFFgetinfo dalvolauncher"));
  EXPECT_EQ(server.udpQueries()[0].size(), 25u);

  // With the server silent, the probe can only run out its own wait, in real time. The lower bound
  // shows it does not give up early; the upper one leaves room for a loaded machine.
  server.answerUDP(false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(udpProbe("127.0.0.1", server.port()), -1);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(850));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
}

TEST(NetProbes, RefusedAndUnresolvable) {
  const int port = testing::closedPort();
  auto tcp = tcpProbe("127.0.0.1", port, kTcpProbeLimit);
  ASSERT_FALSE(tcp);
  EXPECT_NE(tcp.error().find("127.0.0.1:" + std::to_string(port)), std::string::npos)
      << tcp.error();
  EXPECT_NE(tcp.error().find("refused"), std::string::npos) << tcp.error();
  EXPECT_EQ(udpProbe("127.0.0.1", port), -1);
  // The .invalid domain is reserved for names that do not resolve, so this failure comes from the
  // name lookup and not from a refused connection.
  EXPECT_FALSE(tcpProbe("no-such-host.invalid", 30120, kTcpProbeLimit));
}

TEST(NetProbes, DiagProbeUsesDefaultPortForZero) {
  GameServer server;
  auto ok = diagProbeGate(Gate{"main", "Main", "127.0.0.1", server.port()});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_GE(*ok, 0);
  EXPECT_FALSE(diagProbeGate(Gate{"x", "X", "127.0.0.1", testing::closedPort()}));
}

// Runs a whole test while advancing the fake clock through every pacing wait.
NetResult runPaced(const Gate& g, FakeClock& clock, std::vector<nlohmann::ordered_json>& events) {
  NetResult result;
  std::thread t([&] {
    result = runNetTest(g, clock, [&](const nlohmann::ordered_json& p) { events.push_back(p); });
  });
  // There is a pause between cycles but none after the last, so 30 cycles need 29 advances. Each
  // turn first waits until the nth sleep is recorded, since sleeps().back() must be that one, then
  // moves the clock by exactly what was asked.
  for (size_t n = 1; n < kNetCycles; ++n) {
    if (!clock.waitForSleeps(n)) break;
    clock.advance(clock.sleeps().back());
  }
  // The thread writes result and events without a lock, so neither may be read before this join.
  t.join();
  return result;
}

TEST(NetTestRun, ThirtyPacedCyclesWithRunningFigures) {
  GameServer server;
  FakeClock clock;
  std::vector<nlohmann::ordered_json> events;
  const NetResult r = runPaced(Gate{"main", "Main", "127.0.0.1", server.port()}, clock, events);

  ASSERT_EQ(events.size(), size_t(kNetCycles));
  for (int i = 0; i < kNetCycles; ++i) {
    const auto& e = events[i];
    EXPECT_EQ(e["gate"], "main");
    EXPECT_EQ(e["i"], i + 1);
    EXPECT_EQ(e["n"], 30);
    EXPECT_EQ(e["ok"], i + 1);
    EXPECT_EQ(e["udpLost"], false);
    EXPECT_GE(e["ms"].get<double>(), 0);
    EXPECT_EQ(e["loss"], 0.0);
  }
  // A single sample has no neighbour to differ from, so jitter starts at 0 and min is the sample
  // itself.
  EXPECT_EQ(events[0]["jitter"], 0.0);
  EXPECT_EQ(events[0]["min"], events[0]["ms"]);
  // The fake clock never moves by itself: every wait asks for the whole second.
  const auto sleeps = clock.sleeps();
  EXPECT_EQ(sleeps.size(), size_t(kNetCycles - 1));
  for (auto d : sleeps) EXPECT_EQ(d, std::chrono::milliseconds(1000));

  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.gate, "main");
  EXPECT_EQ(r.host, "127.0.0.1");
  EXPECT_EQ(r.sent, 30);
  EXPECT_EQ(r.recv, 30);
  EXPECT_EQ(r.loss, 0);
  EXPECT_EQ(r.error, "");
  EXPECT_DOUBLE_EQ(r.avg, events.back()["avg"].get<double>());
  // Loopback times depend on the machine's load: the rating follows the table.
  EXPECT_EQ(r.rating, rate(r.recv, r.loss, r.avg).word);
  // With no loss, level 0 would need an average of 150 ms or more, which loopback should stay well
  // under.
  EXPECT_GT(r.level, 0);
  EXPECT_EQ(server.udpQueries().size(), size_t(kNetCycles));
}

// Closing the window ends a running test after its current cycle; the result
// counts only the cycles that ran.
TEST(NetTestRun, CutShortCountsTheCyclesRun) {
  GameServer server;
  FakeClock clock;
  std::stop_source stop;
  std::vector<nlohmann::ordered_json> events;
  NetResult r;
  std::thread t([&] {
    r = runNetTest(
        Gate{"main", "Main", "127.0.0.1", server.port()}, clock,
        [&](const nlohmann::ordered_json& p) { events.push_back(p); }, stop.get_token());
  });
  ASSERT_TRUE(clock.waitForSleeps(1));
  clock.advance(clock.sleeps().back());
  ASSERT_TRUE(clock.waitForSleeps(2));
  // The clock is not advanced again, so the stop request itself has to end the pause; otherwise
  // the join below would hang.
  stop.request_stop();  // during the pause after the second cycle
  t.join();
  ASSERT_EQ(events.size(), 2u);
  // Cycles that never ran are neither sent nor lost: 2 of 2 gives a loss of 0, not 28 of 30
  // missing.
  EXPECT_EQ(r.sent, 2);
  EXPECT_EQ(r.recv, 2);
  EXPECT_EQ(r.loss, 0);
  EXPECT_TRUE(r.ok);
}

TEST(NetTestRun, GateThatNeverAccepts) {
  FakeClock clock;
  std::vector<nlohmann::ordered_json> events;
  const int port = testing::closedPort();
  const NetResult r = runPaced(Gate{"alt", "Alt", "127.0.0.1", port}, clock, events);
  // Refused connects do not end the test early: every cycle still runs and reports.
  ASSERT_EQ(events.size(), size_t(kNetCycles));
  EXPECT_EQ(events[4]["ms"], -1.0);
  EXPECT_EQ(events[4]["udpLost"], true);
  EXPECT_EQ(events[4]["ok"], 0);
  // With no success the average stays 0 instead of dividing by zero, and with UDP silent too the
  // loss is that of the connects, 5 failed of 5 by this event.
  EXPECT_EQ(events[4]["avg"], 0.0);
  EXPECT_EQ(events[4]["loss"], 100.0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.recv, 0);
  EXPECT_EQ(r.loss, 100);
  EXPECT_EQ(r.rating, "Tidak Terhubung");
  EXPECT_EQ(r.level, 0);
  EXPECT_NE(r.error.find("refused"), std::string::npos) << r.error;
  const auto j = nlohmann::ordered_json(r);
  EXPECT_EQ(j["error"], r.error);
}

}  // namespace
}  // namespace dalvo
