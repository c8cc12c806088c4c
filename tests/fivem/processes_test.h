// What the process and FiveM folder suites share across their files (the
// cases every system runs, and those only Linux or Windows has).
#pragma once

#include <string>

#include "core/config.h"
#include "support/fivem_app.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace dalvo {

// How a child that platform::terminateProcess ended reports its end through
// NamedProcess::waitExit: killed by SIGKILL on Linux; on Windows the exit
// code TerminateProcess gives it.
#ifdef _WIN32
inline constexpr int kEndedByTerminate = 1;
#else
inline constexpr int kEndedByTerminate = -SIGKILL;
#endif

class LocateFiveM : public testing::FiveMAppTest {
 protected:
  void store(const std::string& dir) {
    app->config().update([&](Config& c) { c.fivemDir = dir; });
  }
  std::string stored() { return loadConfigText(testing::readFile(configPath())).fivemDir; }
};

class Companions : public testing::FiveMAppTest {};

}  // namespace dalvo
