// The gate network test: 30 paced cycles of one TCP connect and one UDP
// server-info query, the running figures after each cycle, the final result
// and its rating; and the single reachability probe of the diagnostics.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/config.h"

namespace dalvo {

inline constexpr int kNetCycles = 30;
inline constexpr std::chrono::milliseconds kTcpProbeLimit{2000};
inline constexpr std::chrono::milliseconds kUdpProbeDeadline{900};
inline constexpr std::chrono::milliseconds kDiagProbeLimit{1800};
inline constexpr std::chrono::milliseconds kCyclePace{1000};

// The out-of-band server-info query: four 0xFF bytes and the challenge text.
std::string udpQueryPayload();

// One test's accumulator.
struct NetStats {
  std::vector<double> rtts;
  int udpSent = 0, udpOK = 0, tcpSent = 0, tcpOK = 0;
  double min = 0, max = 0, total = 0, jsum = 0;

  // One TCP sample in ms; negative for a failed connect.
  void addTCP(double ms);
  void addUDP(double ms);

  double avg() const;
  double jitter() const;
  // UDP loss when any UDP probe was answered, else TCP loss; percent.
  double loss() const;
};

struct Rating {
  int level = 0;
  std::string word;
};

Rating rate(int recv, double loss, double avg);

struct NetResult {
  std::string gate, host;
  bool ok = false;
  int sent = 0, recv = 0;
  double loss = 0, min = 0, avg = 0, max = 0, jitter = 0;
  std::string rating;
  int level = 0;
  std::string error;
};

void to_json(nlohmann::ordered_json& j, const NetResult& r);
inline void fillLocked(NetResult& r, const std::string& msg) { r.error = msg; }

// The net:progress payload after cycle i (1-based).
nlohmann::ordered_json progressPayload(const std::string& gateId, int i, double ms, bool udpLost,
                                       const NetStats& s);

// Connect time of one TCP connection to host:port within limit, in ms with
// microsecond resolution (name resolution included), or the error.
Result<double> tcpProbe(const std::string& host, int port, std::chrono::milliseconds limit);
// Time to the answer of one server-info query in ms, or -1.
double udpProbe(const std::string& host, int port);

// Runs the whole test against an already checked gate. Pacing goes through
// clock; a stop request ends the test after the cycle under way, and the
// result then counts the cycles run (sent). emit gets each cycle's payload.
NetResult runNetTest(const Gate& gate, Clock& clock,
                     const std::function<void(const nlohmann::ordered_json&)>& emit,
                     std::stop_token stop = {});

// The diagnostics' reachability probe: elapsed ms of one TCP connect within
// kDiagProbeLimit. The wiring hands it to the diagnostics.
Result<double> diagProbeGate(const Gate& gate);

}  // namespace dalvo
