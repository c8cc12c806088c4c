// A bare TCP client on 127.0.0.1 for requests no HTTP library would send:
// heads that never end, bodies without a length, a peer that stops reading.
#pragma once

#include <chrono>
#include <string>

#include "support/loopback_socket.h"

namespace dalvo::testing {

class RawClient {
 public:
  explicit RawClient(int port) : socket_(loopback::connectTcp(port)) {}
  ~RawClient() {
    if (connected()) loopback::close(socket_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return socket_ != loopback::kNoSocket; }

  // All of bytes, or false once the peer no longer takes them.
  bool send(const std::string& bytes) { return connected() && loopback::sendAll(socket_, bytes); }
  void endSending() {
    if (connected()) loopback::endSending(socket_);
  }

  // What arrives until the peer closes the connection, or until limit passes
  // (then ended() is false), or until what arrived holds until.
  std::string readToEnd(std::chrono::milliseconds limit = std::chrono::seconds(30),
                        const std::string& until = "") {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ended_ = !connected();
    while (!ended_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      if (!loopback::readable(socket_, left)) continue;
      char buf[4096];
      const long n = loopback::receive(socket_, buf, sizeof buf);
      if (n <= 0) {
        ended_ = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
      if (!until.empty() && out.find(until) != std::string::npos) return out;
    }
    return out;
  }
  bool ended() const { return ended_; }

 private:
  loopback::Socket socket_;
  bool ended_ = false;
};

}  // namespace dalvo::testing
