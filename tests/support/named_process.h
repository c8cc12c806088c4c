// Long-running child processes that the process list shows under a chosen
// name (FiveM.exe, steam.exe ...): /bin/sleep started with that argv[0].
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dalvo::testing {

class NamedProcess {
 public:
  // Starts program with argv.
  NamedProcess(const std::string& program, std::vector<std::string> argv);
  // /bin/sleep under the name argv0; returns once the process list shows it.
  explicit NamedProcess(const std::string& argv0);
  ~NamedProcess();  // kills and reaps it if still there
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Reaps it when it ends within limit: -(signal) or the exit code.
  std::optional<int> waitExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True while it has not ended.
  bool alive();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The id of a process running the program file at path (however it was
// started), or 0.
pid_t runningProgram(const std::filesystem::path& path);

// Another process's environment as "\nNAME=value\n..." lines, where the
// system lets a process read it (Linux); Windows keeps it out of reach.
std::optional<std::string> environmentOf(pid_t pid);

// Serialises tests across test processes (ctest may run them side by side):
// tests that start FiveM-named children hold it shared; a test that lets the
// launcher end FiveM processes system-wide holds it exclusively, so it never
// ends another test's children.
class FiveMNamesLock {
 public:
  explicit FiveMNamesLock(bool exclusive);
  ~FiveMNamesLock();
  FiveMNamesLock(const FiveMNamesLock&) = delete;
  FiveMNamesLock& operator=(const FiveMNamesLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace dalvo::testing
