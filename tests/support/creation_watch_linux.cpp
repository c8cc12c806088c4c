#include "support/creation_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dalvo::testing {

CreationWatch::CreationWatch(const std::filesystem::path& folder,
                             std::function<void(const std::string& name)> onCreate)
    : onCreate_(std::move(onCreate)) {
  inotify_ = ::inotify_init1(IN_CLOEXEC);
  if (inotify_ < 0 || ::inotify_add_watch(inotify_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0 ||
      ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    const std::string why = std::strerror(errno);
    if (inotify_ >= 0) ::close(inotify_);
    throw std::runtime_error("watch " + folder.string() + ": " + why);
  }
  thread_ = std::thread([this] { run(); });
}

CreationWatch::~CreationWatch() {
  (void)::write(stopPipe_[1], "x", 1);
  thread_.join();
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  ::close(inotify_);
}

void CreationWatch::run() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const ssize_t n = ::read(inotify_, buf, sizeof buf);
    if (n <= 0) continue;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->len > 0) onCreate_(e->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

}  // namespace dalvo::testing
