// A plain timed TCP connection to a gate, for the report's gate checks.
#pragma once

#include <chrono>

#include "base/result.h"
#include "core/config.h"

namespace dalvo {

// Connects to the gate's host and port (port 0 or less: 30120) within limit
// and closes at once; the time to connect in ms, with microsecond resolution.
Result<double> connectToGate(const Gate& gate,
                             std::chrono::milliseconds limit = std::chrono::milliseconds(1800));

}  // namespace dalvo
