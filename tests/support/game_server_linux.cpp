#include "support/game_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace dalvo::testing {
namespace {

int bindUDP(int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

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
  for (int attempt = 0; attempt < 50 && udpFd_ < 0; ++attempt) {
    int port = http_.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("game server: no TCP port");
    udpFd_ = bindUDP(port);
    if (udpFd_ >= 0) {
      port_ = port;
      break;
    }
    http_.stop();
  }
  if (udpFd_ < 0) throw std::runtime_error("game server: no UDP port beside the TCP one");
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
  ::close(udpFd_);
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
    pollfd p{udpFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(udpFd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    {
      std::lock_guard lock(mu_);
      udpQueries_.emplace_back(buf, static_cast<size_t>(n));
    }
    if (answerUDP_) {
      static const char kInfo[] = "\xFF\xFF\xFF\xFFinfoResponse\n\\hostname\\test";
      ::sendto(udpFd_, kInfo, sizeof kInfo - 1, 0, reinterpret_cast<sockaddr*>(&from), len);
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

int closedPort() {
  // Bind, note the port, close: nothing listens there afterwards.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace dalvo::testing
