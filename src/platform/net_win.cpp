// TCP and UDP probes on Windows: GetAddrInfoW, a non-blocking connect bounded
// by select, and a connected UDP socket whose receive waits with select.
// Sockets are made not inheritable, so a program the launcher starts holds
// none of them open.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>

#include "platform/platform.h"
#include "platform/utf16_win.h"
#include "platform/winsock_win.h"

namespace dalvo::platform {
namespace {

using Steady = std::chrono::steady_clock;

struct AddrInfoFree {
  void operator()(ADDRINFOW* a) const { FreeAddrInfoW(a); }
};
using AddrList = std::unique_ptr<ADDRINFOW, AddrInfoFree>;

class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return s_; }
  bool valid() const { return s_ != INVALID_SOCKET; }

 private:
  SOCKET s_;
};

std::string where(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string socketError(int code) {
  return code == WSAETIMEDOUT ? std::string("i/o timeout") : win::errorText(code);
}

Result<AddrList> resolve(const std::string& host, int port, int socktype) {
  if (!win::ensureWinsock()) return fail("lookup " + host + ": " + socketError(WSANOTINITIALISED));
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* out = nullptr;
  const std::wstring service = std::to_wstring(port);
  const int rc = ::GetAddrInfoW(win::widen(host).c_str(), service.c_str(), &hints, &out);
  if (rc != 0)
    return fail("lookup " + host + ": " + win::errorText(static_cast<unsigned long>(rc)));
  return AddrList(out);
}

SOCKET openSocket(const ADDRINFOW* a) {
  return ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Waits until the socket is ready (for writing, or reading when read) or
// shows an error, until end. 0 when ready, else a Winsock error.
int waitReady(SOCKET s, bool read, Steady::time_point end) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Steady::now());
    if (left.count() <= 0) return WSAETIMEDOUT;
    const long long ms = std::min<long long>(left.count(), 60000);
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);  // a connect that fails shows here, not among the writable
    const int n = ::select(0, read ? &ready : nullptr, read ? nullptr : &ready, &failed, &tv);
    if (n < 0) return WSAGetLastError();
    if (n > 0) return 0;
  }
}

// One non-blocking connect to a, waiting until end. 0 on success, else a
// Winsock error.
int connectOne(const ADDRINFOW* a, Steady::time_point end) {
  Socket s(openSocket(a));
  if (!s.valid()) return WSAGetLastError();
  u_long on = 1;
  if (::ioctlsocket(s.get(), FIONBIO, &on) != 0) return WSAGetLastError();
  if (::connect(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) return 0;
  if (const int err = WSAGetLastError(); err != WSAEWOULDBLOCK) return err;
  if (const int err = waitReady(s.get(), false, end); err != 0) return err;
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
    return WSAGetLastError();
  return err;
}

}  // namespace

Status tcpConnect(const std::string& host, int port, std::chrono::milliseconds limit) {
  const auto end = Steady::now() + limit;
  auto addrs = resolve(host, port, SOCK_STREAM);
  if (!addrs) return fail("dial tcp " + where(host, port) + ": " + addrs.error());
  int last = WSAETIMEDOUT;
  for (const ADDRINFOW* a = addrs->get(); a; a = a->ai_next) {
    if (Steady::now() >= end) {
      last = WSAETIMEDOUT;
      break;
    }
    last = connectOne(a, end);
    if (last == 0) return Status::OK();
  }
  return fail("dial tcp " + where(host, port) + ": " + socketError(last));
}

Result<std::chrono::microseconds> udpExchange(const std::string& host, int port,
                                              std::string_view payload,
                                              std::chrono::milliseconds deadline) {
  auto addrs = resolve(host, port, SOCK_DGRAM);
  if (!addrs) return fail("dial udp " + where(host, port) + ": " + addrs.error());
  const ADDRINFOW* a = addrs->get();
  Socket s(openSocket(a));
  if (!s.valid()) return fail("udp socket: " + socketError(WSAGetLastError()));
  if (::connect(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0)
    return fail("dial udp " + where(host, port) + ": " + socketError(WSAGetLastError()));

  const auto start = Steady::now();
  const auto end = start + deadline;
  if (::send(s.get(), payload.data(), static_cast<int>(payload.size()), 0) < 0)
    return fail("udp send: " + socketError(WSAGetLastError()));
  if (const int err = waitReady(s.get(), true, end); err != 0) {
    if (err == WSAETIMEDOUT) return fail("udp read: i/o timeout");
    return fail("udp wait: " + socketError(err));
  }
  // A refused port shows as WSAECONNRESET here (ICMP on a connected socket).
  // A datagram larger than the buffer arrived all the same (WSAEMSGSIZE):
  // its contents are not looked at.
  char buf[2048];
  if (::recv(s.get(), buf, sizeof buf, 0) < 0 && WSAGetLastError() != WSAEMSGSIZE)
    return fail("udp read: " + socketError(WSAGetLastError()));
  return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - start);
}

}  // namespace dalvo::platform
