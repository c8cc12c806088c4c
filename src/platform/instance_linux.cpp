// Single instance on Linux: an flock'ed lock file in the user's runtime folder
// stands for the named mutex, and the owner listens on a Unix socket beside it
// for "come to front" requests from later starts.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/instance_present.h"
#include "platform/platform.h"

namespace dalvo::platform {
namespace {

constexpr char kFrontRequest[] = "front\n";

// "Local\VodedErarerezSingleInstance" -> "<runtime>/VodedErarerezSingleInstance"
std::string basePath(const std::string& name) {
  std::string dir = privateRuntimeDir();
  if (dir.empty()) return {};
  std::string leaf = name.substr(name.find_last_of('\\') + 1);
  for (char& c : leaf) {
    if (c == '/') c = '_';
  }
  return dir + "/" + leaf;
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Accepts "come to front" requests until stopped. Owned by the grant.
class FrontListener {
 public:
  explicit FrontListener(std::string sockPath) : path_(std::move(sockPath)) {
    sockaddr_un addr;
    if (!fillAddress(path_, addr)) return;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    ::unlink(path_.c_str());  // a stale socket of a crashed owner; we hold the lock now
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 4) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {  // no way to stop a listener: run without one
      ::close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { run(); });
  }

  ~FrontListener() {
    if (thread_.joinable()) {
      char b = 1;
      (void)!::write(wake_[1], &b, 1);
      thread_.join();
    }
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
    }
    for (int f : wake_) {
      if (f >= 0) ::close(f);
    }
  }

 private:
  void run() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char buf[16] = {};
      pollfd in{c, POLLIN, 0};
      ssize_t n = ::poll(&in, 1, 1000) > 0 ? ::read(c, buf, sizeof buf - 1) : 0;
      ::close(c);
      if (n > 0 && std::strncmp(buf, kFrontRequest, sizeof kFrontRequest - 1) == 0) presentWindow();
    }
  }

  std::string path_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

MutexGrant acquireNamedMutex(const std::string& name, bool waitForRelease, Clock& clock) {
  const std::string base = basePath(name);
  if (base.empty()) return {};  // no private folder for the lock: run unprotected
  const std::string lockPath = base + ".lock";
  const auto deadline = clock.steadyNow() + std::chrono::seconds(8);
  for (;;) {
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {};  // no lock can be made: run unprotected
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      auto listener = std::make_shared<FrontListener>(base + ".sock");
      // The lock itself stays with the process: the kernel drops it when the
      // process is gone, so a restarted launcher never starts while this one
      // is still ending (its last clean-up, a sanitizer's exit checks).
      return {true, [listener]() mutable { listener.reset(); }};
    }
    ::close(fd);
    if (!waitForRelease || clock.steadyNow() >= deadline) return {false, [] {}};
    clock.sleepFor(std::chrono::milliseconds(150), {});
  }
}

void focusExistingWindow(const std::string& name) {
  const std::string base = basePath(name);
  sockaddr_un addr;
  if (base.empty() || !fillAddress(base + ".sock", addr)) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!::write(fd, kFrontRequest, sizeof kFrontRequest - 1);
  }
  ::close(fd);
}

}  // namespace dalvo::platform
