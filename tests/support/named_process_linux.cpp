#include "support/named_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace dalvo::testing {

NamedProcess::NamedProcess(const std::string& program, std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), nullptr, nullptr, args.data(), environ);
  if (rc != 0) throw std::runtime_error("spawn " + program + ": " + std::strerror(rc));
}

NamedProcess::NamedProcess(const std::string& argv0) : NamedProcess("/bin/sleep", {argv0, "600"}) {
  // Until the exec the child shows the test program's own argv.
  const std::string want = argv0 + '\0';
  const auto cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (readFile(cmdline).rfind(want, 0) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

NamedProcess::~NamedProcess() {
  if (status_) return;
  ::kill(pid_, SIGKILL);
  waitExit();
}

std::optional<int> NamedProcess::waitExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFSIGNALED(st) ? -WTERMSIG(st) : WEXITSTATUS(st);
      break;
    }
    if (r < 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

bool NamedProcess::alive() { return !waitExit(std::chrono::milliseconds(0)); }

FiveMNamesLock::FiveMNamesLock(bool exclusive) {
  const auto path = std::filesystem::temp_directory_path() / "dalvo-tests-fivem-names.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error("open " + path.string() + ": " + std::strerror(errno));
  while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
  }
}

FiveMNamesLock::~FiveMNamesLock() {
  if (fd_ >= 0) ::close(fd_);
}

pid_t runningProgram(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (ec || exe != path) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    stat >> pid >> comm >> state;
    if (state != "Z") return std::stoi(entry.path().filename().string());
  }
  return 0;
}

std::optional<std::string> environmentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) return std::nullopt;
  std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(env.begin(), env.end(), '\0', '\n');
  return "\n" + env;
}

}  // namespace dalvo::testing
