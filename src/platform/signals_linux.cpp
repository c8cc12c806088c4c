// Termination requests on Linux. The signal handler only writes to a pipe
// (all it may safely do); a watcher thread reads it and calls the handler. A
// handler rather than blocked signals, because libraries may start threads
// before main.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace dalvo::platform {
namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
  const int saved = errno;
  char b = 1;
  (void)!::write(g_signalPipe[1], &b, 1);
  errno = saved;
}

}  // namespace

void onTerminationRequest(std::function<void()> handler) {
  static std::once_flag once;
  std::call_once(once, [&handler] {
    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
    std::thread([handler = std::move(handler)] {
      char b;
      while (::read(g_signalPipe[0], &b, 1) >= 0) handler();
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A write to a peer that has gone (an instance that is ending, a page
    // that closed its connection) fails with EPIPE rather than ending us.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  });
}

// A fault ends the process as the system ends it (its core dump, if any,
// is the report).
void onFatalFault(std::function<void(const std::string&, const std::string&)>) {}

}  // namespace dalvo::platform
