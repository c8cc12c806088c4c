#pragma once

#include <functional>

#include "base/clock.h"

namespace dalvo {

inline constexpr char kInstanceMutexName[] = "Local\\VodedErarerezSingleInstance";

struct InstanceGrant {
  bool mayRun = false;
  std::function<void()> release = [] {};
};

// The single-instance rule: a restart after a self-update (DALVO_RESTARTING
// exactly "1") waits up to 8 s for the old instance; an ordinary second start
// brings the running window to the front and is told not to run.
InstanceGrant acquireSingleInstance(Clock& clock);

}  // namespace dalvo
