#include "support/xvfb.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace dalvo::testing {

bool Xvfb::available() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

Xvfb::Xvfb(const std::string& screen) {
  // -displayfd: the server writes the number it chose once it accepts clients.
  server_ = std::make_unique<Process>(std::vector<std::string>{
      "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
  auto number = server_->readLine(std::chrono::seconds(30));
  if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + *number;
}

Xvfb::~Xvfb() {
  server_->signal(SIGTERM);
  server_->wait(std::chrono::seconds(10));
}

std::optional<std::string> commandOutput(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

}  // namespace dalvo::testing
