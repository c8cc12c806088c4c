// The network probes on Windows against loopback peers: a TCP connect that
// succeeds, is refused (the system's own text) or runs out of time; a UDP
// exchange that is answered (also by a datagram larger than the receive
// buffer), meets silence until the deadline, or a closed port.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/utf16_win.h"
#include "platform/winsock_win.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A socket bound to 127.0.0.1 on a port of the system's choice.
class Bound {
 public:
  explicit Bound(int type) {
    platform::win::ensureWinsock();
    s_ = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Bound() { close(); }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

  SOCKET get() const { return s_; }
  int port() const { return port_; }
  void close() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    s_ = INVALID_SOCKET;
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
int closedPort(int type) {
  Bound b(type);
  return b.port();
}

TEST(TcpProbe, ConnectsRefusesAndTimesOut) {
  Bound listener(SOCK_STREAM);
  ASSERT_EQ(listen(listener.get(), 4), 0);
  EXPECT_TRUE(platform::tcpConnect("127.0.0.1", listener.port(), 5s).ok());
  EXPECT_TRUE(platform::tcpConnect("localhost", listener.port(), 5s).ok());

  const std::string where = "127.0.0.1:" + std::to_string(listener.port());
  Status late = platform::tcpConnect("127.0.0.1", listener.port(), 0ms);
  EXPECT_EQ(late.error(), "dial tcp " + where + ": i/o timeout");

  const int closed = closedPort(SOCK_STREAM);
  Status refused = platform::tcpConnect("127.0.0.1", closed, 10s);
  EXPECT_EQ(refused.error(), "dial tcp 127.0.0.1:" + std::to_string(closed) + ": " +
                                 platform::win::errorText(WSAECONNREFUSED));
  Status refused6 = platform::tcpConnect("::1", closed, 10s);
  EXPECT_EQ(refused6.error().rfind("dial tcp [::1]:" + std::to_string(closed) + ": ", 0), 0u)
      << refused6.error();
}

// Answers each datagram with reply (nothing when empty), until closed.
class UdpPeer {
 public:
  explicit UdpPeer(std::string reply) : reply_(std::move(reply)) {
    thread_ = std::thread([this] {
      char buf[2048];
      sockaddr_storage from{};
      int len = sizeof from;
      while (recvfrom(s_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) >=
             0) {
        if (!reply_.empty())
          sendto(s_.get(), reply_.data(), static_cast<int>(reply_.size()), 0,
                 reinterpret_cast<sockaddr*>(&from), len);
        len = sizeof from;
      }
    });
  }
  ~UdpPeer() {
    s_.close();
    thread_.join();
  }
  int port() const { return s_.port(); }

 private:
  Bound s_{SOCK_DGRAM};
  std::string reply_;
  std::thread thread_;
};

TEST(UdpProbe, AnAnswerIsTimedFromTheSend) {
  for (const size_t size : {size_t{16}, size_t{8192}}) {  // the second overflows the buffer
    UdpPeer peer(std::string(size, 'r'));
    const auto start = Steady::now();
    auto took = platform::udpExchange("127.0.0.1", peer.port(), "\xff\xff\xff\xffgetinfo x", 5s);
    ASSERT_TRUE(took.ok()) << size << ": " << took.error();
    EXPECT_GT(took->count(), 0);
    EXPECT_LE(*took, Steady::now() - start);
  }
}

TEST(UdpProbe, SilenceEndsAtTheDeadline) {
  UdpPeer peer("");
  const auto start = Steady::now();
  auto took = platform::udpExchange("127.0.0.1", peer.port(), "ping", 200ms);
  ASSERT_FALSE(took.ok());
  EXPECT_EQ(took.error(), "udp read: i/o timeout");
  EXPECT_GE(Steady::now() - start, 190ms);
}

// Windows reports the refusal (ICMP) on the next read; Wine lets it run
// into the deadline. A failed read either way.
TEST(UdpProbe, AClosedPortFails) {
  auto took = platform::udpExchange("127.0.0.1", closedPort(SOCK_DGRAM), "ping", 500ms);
  ASSERT_FALSE(took.ok());
  EXPECT_EQ(took.error().rfind("udp read: ", 0), 0u) << took.error();
}

}  // namespace
}  // namespace dalvo
