// A real child process for tests: chosen argv and environment, its standard
// output read line by line, waited for with a limit, killed when dropped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dalvo::testing {

class Process {
 public:
  // env entries "NAME=value" are added to (or replace) the test's environment;
  // an entry "NAME" alone removes the variable.
  Process(std::vector<std::string> argv, std::vector<std::string> env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output (without the newline), or nothing when
  // the stream ended or the limit passed.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads lines until one starts with prefix; returns the rest of it.
  std::optional<std::string> waitForLine(
      const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The exit code, or -(signal) for a killed process, or nothing on timeout.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void signal(int sig);

  // The process's peak resident memory (VmHWM) in KiB, or -1 once it is gone.
  long peakRssKiB() const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace dalvo::testing
