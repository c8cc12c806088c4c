// A virtual X display for window tests: Xvfb on a free display number that
// it picks itself, ended with the object.
#pragma once

#include <memory>
#include <string>

#include "support/process.h"

namespace dalvo::testing {

class Xvfb {
 public:
  // True when the Xvfb program is installed.
  static bool available();

  // Starts the server with one screen of the given size ("WxHxDEPTH");
  // throws when it does not come up.
  explicit Xvfb(const std::string& screen = "1280x800x24");
  ~Xvfb();

  const std::string& display() const { return display_; }  // ":N"

 private:
  std::unique_ptr<Process> server_;
  std::string display_;
};

// Runs a shell command line; its standard output, or nothing when it failed.
std::optional<std::string> commandOutput(const std::string& command);

}  // namespace dalvo::testing
