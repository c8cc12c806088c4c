#include "core/singleinstance.h"

#include "platform/platform.h"

namespace dalvo {

InstanceGrant acquireSingleInstance(Clock& clock) {
  const bool restart = platform::env("DALVO_RESTARTING") == "1";
  platform::MutexGrant grant = platform::acquireNamedMutex(kInstanceMutexName, restart, clock);
  if (grant.mayRun) return {true, std::move(grant.release)};
  platform::focusExistingWindow(kInstanceMutexName);
  return {};
}

}  // namespace dalvo
