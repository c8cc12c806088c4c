// The demo's supervised child and small local servers on Linux: posix_spawn
// with our standard streams kept, a Unix-socket listener and a UDP socket on
// loopback, each waiting with poll.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "demo/system.h"
#include "platform/spawn_args_linux.h"

namespace dalvo::demo {
namespace {

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool waitFor(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int n = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

}  // namespace

Result<int> startAttachedChild(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extraEnv) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
    return fail("start: not an absolute program path");
  auto [args, envp] = platform::spawnVectors(argv, extraEnv);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &files, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("start " + argv[0] + ": " + std::strerror(rc));
  return static_cast<int>(pid);
}

void askChildToEnd(int pid) {
  if (pid > 0) ::kill(pid, SIGTERM);
}

int waitForChild(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

Result<int> listenLocalSocket(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) return fail("socket path too long: " + path);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errnoText("socket"));
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    std::string err = errnoText("listen " + path);
    ::close(fd);
    return fail(err);
  }
  return fd;
}

int acceptConnection(int listener, std::chrono::milliseconds wait) {
  if (!waitFor(listener, wait)) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

Result<int> bindLoopbackUdp(int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errnoText("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    std::string err = errnoText("bind udp " + std::to_string(port));
    ::close(fd);
    return fail(err);
  }
  return fd;
}

std::optional<Datagram> receiveDatagram(int socket, std::chrono::milliseconds wait) {
  if (!waitFor(socket, wait)) return std::nullopt;
  char buf[2048];
  sockaddr_storage from{};
  socklen_t len = sizeof(from);
  ssize_t n =
      ::recvfrom(socket, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return std::nullopt;
  return Datagram{std::string(buf, static_cast<size_t>(n)),
                  std::string(reinterpret_cast<const char*>(&from), len)};
}

void sendDatagram(int socket, const std::string& to, std::string_view data) {
  (void)::sendto(socket, data.data(), data.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(to.data()), static_cast<socklen_t>(to.size()));
}

}  // namespace dalvo::demo
