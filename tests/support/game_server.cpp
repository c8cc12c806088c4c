#include "support/game_server.h"

#include <stdexcept>

namespace dalvo::testing {

GameServer::GameServer() {
  http_.Get("/dynamic.json", [this](const httplib::Request& req, httplib::Response& res) {
    std::string body;
    int status;
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mu_);
      body = body_;
      status = status_;
      delay = delay_;
      userAgents_.push_back(req.get_header_value("User-Agent"));
    }
    ++dynamicRequests_;
    for (auto end = std::chrono::steady_clock::now() + delay;
         !stop_ && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.status = status;
    res.set_content(body, "application/json");
  });
  // TCP and UDP on the same port number, as FiveM listens.
  for (int attempt = 0; attempt < 50 && udp_ == loopback::kNoSocket; ++attempt) {
    int port = http_.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("game server: no TCP port");
    udp_ = loopback::bindUdp(port);
    if (udp_ != loopback::kNoSocket) {
      port_ = port;
      break;
    }
    http_.stop();
  }
  if (udp_ == loopback::kNoSocket) throw std::runtime_error("game server: no UDP port beside the TCP one");
  httpThread_ = std::thread([this] { http_.listen_after_bind(); });
  // A stop before the accept loop runs would be lost and the join would hang.
  while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  udpThread_ = std::thread([this] { udpLoop(); });
}

GameServer::~GameServer() {
  stop_ = true;
  http_.stop();
  httpThread_.join();
  udpThread_.join();
  loopback::close(udp_);
}

void GameServer::serveDynamic(std::string body, int status, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  body_ = std::move(body);
  status_ = status;
  delay_ = delay;
}

void GameServer::udpLoop() {
  char buf[2048];
  while (!stop_) {
    if (!loopback::readable(udp_, std::chrono::milliseconds(50))) continue;
    loopback::Peer from;
    const long n = loopback::receiveFrom(udp_, buf, sizeof buf, from);
    if (n < 0) continue;
    {
      std::lock_guard lock(mu_);
      udpQueries_.emplace_back(buf, static_cast<size_t>(n));
    }
    if (answerUDP_) {
      static const char kInfo[] = "\xFF\xFF\xFF\xFFinfoResponse\n\\hostname\\test";
      loopback::sendTo(udp_, kInfo, sizeof kInfo - 1, from);
    }
  }
}

std::vector<std::string> GameServer::udpQueries() {
  std::lock_guard lock(mu_);
  return udpQueries_;
}

std::vector<std::string> GameServer::userAgents() {
  std::lock_guard lock(mu_);
  return userAgents_;
}

int closedPort() { return loopback::closedPort(); }

}  // namespace dalvo::testing
