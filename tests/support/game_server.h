// A FiveM game server on 127.0.0.1 as the launcher meets it: one port that
// accepts TCP connections and serves HTTP (dynamic.json with a chosen status,
// body and delay), and the same port number in UDP, where the server-info
// query is answered or ignored on demand. Records what it was sent.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace dalvo::testing {

class GameServer {
 public:
  GameServer();
  ~GameServer();
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  int port() const { return port_; }

  // What GET /dynamic.json answers from now on.
  void serveDynamic(std::string body, int status = 200,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  void answerUDP(bool on) { answerUDP_ = on; }

  std::vector<std::string> udpQueries();
  int dynamicRequests() const { return dynamicRequests_; }
  std::vector<std::string> userAgents();

 private:
  void udpLoop();

  httplib::Server http_;
  std::thread httpThread_, udpThread_;
  int port_ = 0;
  loopback::Socket udp_ = loopback::kNoSocket;
  std::atomic<bool> stop_{false}, answerUDP_{true};
  std::atomic<int> dynamicRequests_{0};
  std::mutex mu_;
  std::string body_ = R"({"clients":0,"sv_maxclients":"64","hostname":"test"})";
  int status_ = 200;
  std::chrono::milliseconds delay_{0};
  std::vector<std::string> udpQueries_, userAgents_;
};

// A port on 127.0.0.1 where nothing listens (TCP and UDP), for refusals.
int closedPort();

}  // namespace dalvo::testing
