// Served connections on Windows, on a real loopback connection: a silent
// peer holds a read or a wait only until the deadline, a peer that reads
// nothing holds a write likewise; shutdownSocket from another thread ends a
// wait under way and fails every later call; drainSocket lets the peer read
// the last answer; the addresses of both ends.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/winsock_win.h"
#include "support/case_name.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using platform::SocketHandle;

int portOf(SOCKET s) {
  sockaddr_storage a{};
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// A listener on a loopback address, a client connected to it, and the
// server's end of that connection as the served-connection calls see it.
class Connection {
 public:
  explicit Connection(int family = AF_INET) {
    platform::win::ensureWinsock();
    sockaddr_storage addr{};
    int len = 0;
    if (family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      len = sizeof *in6;
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *in;
    }
    listener = socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener, 4) != 0)
      return;
    platform::widenListenQueue(static_cast<SocketHandle>(listener));
    len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // Small fixed buffers toward the client (no automatic growth), so that
    // a client that reads nothing stops the server's writes for good.
    const int small = 16 << 10;
    client = socket(family, SOCK_STREAM, IPPROTO_TCP);
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
    if (connect(client, reinterpret_cast<sockaddr*>(&addr), len) != 0) return;
    SOCKET accepted = accept(listener, nullptr, nullptr);
    setsockopt(accepted, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small),
               sizeof small);
    server = static_cast<SocketHandle>(accepted);
  }
  ~Connection() {
    if (server != -1) platform::closeSocket(server);
    closesocket(client);
    closesocket(listener);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return server != -1; }

  SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET;
  SocketHandle server = -1;
};

// Writes to the server's end until a write cannot proceed within 100 ms:
// the peer reads nothing, so its buffers and ours are full.
void fill(const Connection& c) {
  const std::string chunk(64 << 10, 'x');
  while (platform::sendSome(c.server, chunk.data(), chunk.size(), Steady::now() + 100ms) > 0) {
  }
}

TEST(ServedConnection, ASilentPeerHoldsAReaderOnlyUntilTheDeadline) {
  Connection c;
  ASSERT_TRUE(c.ok());
  auto start = Steady::now();
  EXPECT_FALSE(platform::waitReadable(c.server, start + 200ms));
  EXPECT_GE(Steady::now() - start, 190ms);
  char buf[16];
  start = Steady::now();
  EXPECT_EQ(platform::receiveSome(c.server, buf, sizeof buf, start + 200ms), -1);
  EXPECT_GE(Steady::now() - start, 190ms);
}

TEST(ServedConnection, APeerThatReadsNothingHoldsAWriterOnlyUntilTheDeadline) {
  Connection c;
  ASSERT_TRUE(c.ok());
  fill(c);
  const auto start = Steady::now();
  EXPECT_EQ(platform::sendSome(c.server, "x", 1, start + 200ms), -1);
  EXPECT_GE(Steady::now() - start, 190ms);
}

TEST(ServedConnection, WhatArrivesIsReadThenTheEnd) {
  Connection c;
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(send(c.client, "abc", 3, 0), 3);
  char buf[16];
  const auto deadline = Steady::now() + 5s;
  ASSERT_EQ(platform::receiveSome(c.server, buf, sizeof buf, deadline), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  shutdown(c.client, SD_SEND);
  EXPECT_TRUE(platform::waitReadable(c.server, deadline));
  EXPECT_EQ(platform::receiveSome(c.server, buf, sizeof buf, deadline), 0);
  EXPECT_EQ(platform::sendSome(c.server, "ok", 2, deadline), 2);
  EXPECT_EQ(recv(c.client, buf, sizeof buf, 0), 2);
}

enum class Blocked { kWait, kRead, kWrite };

struct ShutdownCase {
  std::string name;
  Blocked blocked;
};

class ServedShutdown : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(ServedShutdown, EndsTheBlockedCallAndEveryLaterOne) {
  Connection c;
  ASSERT_TRUE(c.ok());
  if (GetParam().blocked == Blocked::kWrite) fill(c);
  const auto later = Steady::now() + 20s;
  auto blocked = std::async(std::launch::async, [&]() -> long {
    char buf[16];
    switch (GetParam().blocked) {
      case Blocked::kWait:
        return platform::waitReadable(c.server, later) ? 1 : 0;
      case Blocked::kRead:
        return platform::receiveSome(c.server, buf, sizeof buf, later);
      case Blocked::kWrite:
        return platform::sendSome(c.server, "x", 1, later);
    }
    return -2;
  });
  // Whether the call has begun to wait or not, it must end.
  std::this_thread::sleep_for(100ms);
  platform::shutdownSocket(c.server);
  ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready) << "the call was not woken";
  EXPECT_EQ(blocked.get(), GetParam().blocked == Blocked::kWait ? 1 : -1);

  send(c.client, "late", 4, 0);
  char buf[16];
  const auto start = Steady::now();
  EXPECT_TRUE(platform::waitReadable(c.server, later));
  EXPECT_EQ(platform::receiveSome(c.server, buf, sizeof buf, later), -1);
  EXPECT_EQ(platform::sendSome(c.server, "x", 1, later), -1);
  EXPECT_LT(Steady::now() - start, 10s);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ServedShutdown,
    ::testing::Values(ShutdownCase{"wait", Blocked::kWait}, ShutdownCase{"read", Blocked::kRead},
                      ShutdownCase{"write to a full connection", Blocked::kWrite}),
    testing::CaseName{});

// A socket number closed after a shutdown may come back at once for the
// next connection, which must not start out shut.
TEST(ServedConnection, ANewConnectionIsNotShutByAnEarlierOnesNumber) {
  Connection c;
  ASSERT_TRUE(c.ok());
  platform::shutdownSocket(c.server);
  platform::closeSocket(c.server);
  c.server = -1;
  Connection next;
  ASSERT_TRUE(next.ok());
  ASSERT_EQ(send(next.client, "abc", 3, 0), 3);
  char buf[16];
  EXPECT_EQ(platform::receiveSome(next.server, buf, sizeof buf, Steady::now() + 5s), 3);
  EXPECT_FALSE(platform::waitReadable(next.server, Steady::now() + 100ms));
}

// The peer sent more than was read; the answer reaches it, then the end.
TEST(ServedConnection, DrainLetsThePeerReadTheLastAnswer) {
  Connection c;
  ASSERT_TRUE(c.ok());
  const std::string unread(256 << 10, 'b');
  auto sender = std::async(std::launch::async, [&] {
    send(c.client, unread.data(), static_cast<int>(unread.size()), 0);
  });
  ASSERT_EQ(platform::sendSome(c.server, "answer", 6, Steady::now() + 5s), 6);
  const auto start = Steady::now();
  auto drained = std::async(std::launch::async, [&] { platform::drainSocket(c.server, 10s); });
  std::string heard;
  char buf[256];
  int n = 0;
  while ((n = recv(c.client, buf, sizeof buf, 0)) > 0) heard.append(buf, n);
  EXPECT_EQ(n, 0) << "the peer's read failed: " << WSAGetLastError();
  EXPECT_EQ(heard, "answer");
  sender.get();
  closesocket(c.client);
  c.client = INVALID_SOCKET;
  drained.get();
  EXPECT_LT(Steady::now() - start, 10s) << "the drain did not end with the peer";
}

TEST(ServedConnection, DrainEndsAfterTheLingerWithAPeerThatStays) {
  Connection c;
  ASSERT_TRUE(c.ok());
  const auto start = Steady::now();
  platform::drainSocket(c.server, 200ms);
  EXPECT_GE(Steady::now() - start, 190ms);
}

TEST(ServedConnection, AddressesOfBothEnds) {
  for (int family : {AF_INET, AF_INET6}) {
    Connection c(family);
    if (!c.ok() && family == AF_INET6) continue;  // no IPv6 loopback here
    ASSERT_TRUE(c.ok());
    const std::string loopback = family == AF_INET6 ? "::1" : "127.0.0.1";
    EXPECT_EQ(platform::socketAddress(c.server, true), std::make_pair(loopback, portOf(c.client)));
    EXPECT_EQ(platform::socketAddress(c.server, false),
              std::make_pair(loopback, portOf(c.listener)));
  }
  EXPECT_EQ(platform::socketAddress(-1, true), std::make_pair(std::string(), -1));
}

}  // namespace
}  // namespace dalvo
