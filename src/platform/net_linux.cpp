// TCP and UDP probes on Linux: getaddrinfo, a non-blocking connect bounded by
// poll, and a connected UDP socket whose receive waits with poll.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace dalvo::platform {
namespace {

using Steady = std::chrono::steady_clock;

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string where(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Result<AddrList> resolve(const std::string& host, int port, int socktype) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* out = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &out);
  if (rc != 0) return fail("lookup " + host + ": " + ::gai_strerror(rc));
  return AddrList(out);
}

int remainingMs(Steady::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// One non-blocking connect to a, waiting until end. 0 on success, else an errno.
int connectOne(const addrinfo* a, Steady::time_point end) {
  Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
  if (fd.get() < 0) return errno;
  if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd p{fd.get(), POLLOUT, 0};
  for (;;) {
    const int n = ::poll(&p, 1, remainingMs(end));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace

Status tcpConnect(const std::string& host, int port, std::chrono::milliseconds limit) {
  const auto end = Steady::now() + limit;
  auto addrs = resolve(host, port, SOCK_STREAM);
  if (!addrs) return fail("dial tcp " + where(host, port) + ": " + addrs.error());
  int last = ETIMEDOUT;
  for (const addrinfo* a = addrs->get(); a; a = a->ai_next) {
    if (Steady::now() >= end) {
      last = ETIMEDOUT;
      break;
    }
    last = connectOne(a, end);
    if (last == 0) return Status::OK();
  }
  if (last == ETIMEDOUT) return fail("dial tcp " + where(host, port) + ": i/o timeout");
  return fail("dial tcp " + where(host, port) + ": " + std::strerror(last));
}

Result<std::chrono::microseconds> udpExchange(const std::string& host, int port,
                                              std::string_view payload,
                                              std::chrono::milliseconds deadline) {
  auto addrs = resolve(host, port, SOCK_DGRAM);
  if (!addrs) return fail("dial udp " + where(host, port) + ": " + addrs.error());
  const addrinfo* a = addrs->get();
  Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
  if (fd.get() < 0) return fail(std::string("udp socket: ") + std::strerror(errno));
  if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0)
    return fail("dial udp " + where(host, port) + ": " + std::strerror(errno));

  const auto start = Steady::now();
  const auto end = start + deadline;
  if (::send(fd.get(), payload.data(), payload.size(), MSG_NOSIGNAL) < 0)
    return fail(std::string("udp send: ") + std::strerror(errno));
  char buf[2048];
  pollfd p{fd.get(), POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, remainingMs(end));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("udp wait: ") + std::strerror(errno));
    if (n == 0) return fail("udp read: i/o timeout");
    break;
  }
  // A refused port shows as ECONNREFUSED here (ICMP on a connected socket).
  if (::recv(fd.get(), buf, sizeof buf, 0) < 0)
    return fail(std::string("udp read: ") + std::strerror(errno));
  return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - start);
}

}  // namespace dalvo::platform
