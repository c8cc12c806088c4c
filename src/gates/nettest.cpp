/*
 * Times a gate's TCP connects and UDP queries cycle by cycle, gathers them in one NetStats, and
 * turns the totals into a rated result. A failed probe travels as a negative time, so it counts as
 * sent but stays out of the timings. Minimum, maximum, average and jitter come from TCP alone; UDP
 * answers affect only the loss.
 */
#include "gates/nettest.h"

#include <cmath>

#include "gates/gate_address.h"
#include "platform/platform.h"

namespace dalvo {

std::string udpQueryPayload() { return std::string(4, '\xFF') + "getinfo dalvolauncher"; }

// Jitter sums the gaps between neighbouring successful samples, skipping failures between them:
// 20, failed, 26, 23 gives jsum 6 + 3 = 9, and jitter() returns 9 / 2 = 4.5.
void NetStats::addTCP(double ms) {
  ++tcpSent;
  if (ms < 0) return;
  if (tcpOK > 0) {
    // rtts.back() must be read before the new sample is pushed; tcpOK > 0 guarantees that it
    // exists.
    jsum += std::fabs(ms - rtts.back());
  } else {
    // The first success seeds both bounds; otherwise min would stay at its initial 0.
    min = max = ms;
  }
  rtts.push_back(ms);
  ++tcpOK;
  total += ms;
  if (ms < min) min = ms;
  if (ms > max) max = ms;
}

void NetStats::addUDP(double ms) {
  ++udpSent;
  if (ms >= 0) ++udpOK;
}

double NetStats::avg() const { return tcpOK > 0 ? total / tcpOK : 0; }

double NetStats::jitter() const { return tcpOK > 1 ? jsum / (tcpOK - 1) : 0; }

double NetStats::loss() const {
  if (udpOK > 0) return double(udpSent - udpOK) / udpSent * 100;
  if (tcpSent == 0) return 0;
  return double(tcpSent - tcpOK) / tcpSent * 100;
}

// Bands are tested worst first, so the worse of loss and latency decides: loss 3 with avg 20 gives
// level 2. recv comes first because a run without connects has avg 0, which would otherwise pass
// as fast.
Rating rate(int recv, double loss, double avg) {
  if (recv == 0) return {0, "Tidak Terhubung"};
  if (loss > 15 || avg >= 150) return {0, "Buruk"};
  if (loss > 6 || avg >= 80) return {1, "Sedang"};
  if (loss > 2 || avg >= 30) return {2, "Baik"};
  return {3, "Sangat Baik"};
}

void to_json(nlohmann::ordered_json& j, const NetResult& r) {
  j = {{"gate", r.gate}, {"host", r.host},     {"ok", r.ok},         {"sent", r.sent},
       {"recv", r.recv}, {"loss", r.loss},     {"min", r.min},       {"avg", r.avg},
       {"max", r.max},   {"jitter", r.jitter}, {"rating", r.rating}, {"level", r.level}};
  if (!r.error.empty()) j["error"] = r.error;
}

nlohmann::ordered_json progressPayload(const std::string& gateId, int i, double ms, bool udpLost,
                                       const NetStats& s) {
  return {{"gate", gateId},       {"i", i},           {"n", kNetCycles}, {"ms", ms},
          {"udpLost", udpLost},   {"avg", s.avg()},   {"min", s.min},    {"max", s.max},
          {"jitter", s.jitter()}, {"loss", s.loss()}, {"ok", s.tcpOK}};
}

namespace {
double toMs(std::chrono::microseconds us) { return static_cast<double>(us.count()) / 1000.0; }
}  // namespace

Result<double> tcpProbe(const std::string& host, int port, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  Status s = platform::tcpConnect(host, port, limit);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  if (!s) return fail(s.error());
  return toMs(took);
}

double udpProbe(const std::string& host, int port) {
  auto r = platform::udpExchange(host, port, udpQueryPayload(), kUdpProbeDeadline);
  return r ? toMs(*r) : -1;
}

NetResult runNetTest(const Gate& gate, Clock& clock,
                     const std::function<void(const nlohmann::ordered_json&)>& emit,
                     std::stop_token stop) {
  NetResult res;
  res.gate = gate.id;
  res.host = gate.host;
  const int port = gamePort(gate);
  NetStats s;
  for (int cycle = 0; cycle < kNetCycles; ++cycle) {
    const auto start = clock.steadyNow();
    auto tcp = tcpProbe(gate.host, port, kTcpProbeLimit);
    double ms = -1;
    if (tcp) {
      ms = *tcp;
    } else if (res.error.empty()) {
      // Only the first connect error is kept, and it is cleared below if any cycle connected.
      res.error = tcp.error();
    }
    s.addTCP(ms);
    const double udp = udpProbe(gate.host, port);
    s.addUDP(udp);
    if (emit) emit(progressPayload(gate.id, cycle + 1, ms, udp < 0, s));
    if (cycle + 1 < kNetCycles) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock.steadyNow() - start);
      // A cycle that took 120 ms waits another 880; one that used up the pace is followed at once.
      // A false return from sleepFor ends the test early.
      if (spent < kCyclePace && !clock.sleepFor(kCyclePace - spent, stop)) break;
    }
  }
  // kNetCycles, unless the window closed and cut the test short.
  res.sent = s.tcpSent;
  res.recv = s.tcpOK;
  res.loss = s.loss();
  if (s.tcpOK > 0) {
    res.ok = true;
    res.error.clear();
    res.min = s.min;
    res.max = s.max;
    res.avg = s.avg();
    res.jitter = s.jitter();
  }
  const Rating r = rate(res.recv, res.loss, res.avg);
  res.level = r.level;
  res.rating = r.word;
  return res;
}

Result<double> diagProbeGate(const Gate& gate) {
  return tcpProbe(gate.host, gamePort(gate), kDiagProbeLimit);
}

}  // namespace dalvo
