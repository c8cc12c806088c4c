// Takes the launcher's single-instance lock the way the launcher does and
// reports what happened on standard output: "granted" or "refused"; while
// holding the lock, "presented" for each come-to-front request. Releases the
// lock and exits 0 on SIGTERM.
#include <signal.h>

#include <cstdio>

#include "core/singleinstance.h"
#include "platform/platform.h"

int main() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  dalvo::platform::setPresentHandler([] {
    std::puts("presented");
    std::fflush(stdout);
  });
  dalvo::InstanceGrant grant = dalvo::acquireSingleInstance(dalvo::systemClock());
  if (!grant.mayRun) {
    std::puts("refused");
    return 0;
  }
  std::puts("granted");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  grant.release();
  return 0;
}
