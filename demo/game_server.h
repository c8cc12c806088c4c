// A FiveM game server of one gate on 127.0.0.1: one port that accepts TCP
// connections and serves HTTP (dynamic.json with a player count that moves),
// and the same port number in UDP, where the server-info query is answered
// after the gate's delay, or now and then not at all.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/result.h"
#include "demo/state.h"

namespace dalvo::demo {

struct GateProfile {
  std::string id, name;
  int delayMs = 10;  // the answer's delay to the info query
  int jitterMs = 5;  // up to this much more, at random
  int lossPercent = 0;
  int basePlayers = 100;
};

class GameServer {
 public:
  GameServer(GateProfile profile, DemoState& state) : profile_(std::move(profile)), state_(state) {}
  ~GameServer();
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  Status start();
  int port() const { return port_; }
  const GateProfile& profile() const { return profile_; }

  // The players at this moment: a slow swing around the base with a little noise.
  int playersNow() const;

 private:
  void udpLoop();

  GateProfile profile_;
  DemoState& state_;
  httplib::Server http_;
  std::thread httpThread_, udpThread_;
  int port_ = 0;
  int udp_ = -1;
  std::atomic<bool> stop_{false};
};

}  // namespace dalvo::demo
