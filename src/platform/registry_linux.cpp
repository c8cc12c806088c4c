// The Windows registry on Linux: the registry of the Wine prefix FiveM runs
// in, changed through Wine's `reg` tool (an argument vector, never a shell
// string), so a running wineserver sees and keeps the values.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stop_token>
#include <thread>

#include "platform/platform.h"

extern char** environ;

namespace dalvo::platform {
namespace {

constexpr auto kRegTimeLimit = std::chrono::seconds(60);

// The path of program on PATH, or empty.
std::string onPath(const std::string& program) {
  const std::string path = env("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      const std::string full = dir + "/" + program;
      struct stat st {};
      if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(full.c_str(), X_OK) == 0)
        return full;
    }
    start = end + 1;
  }
  return {};
}

// Runs argv (program looked up on PATH) with standard streams on /dev/null
// and waits for it; an error unless it exits with 0. A stop request kills
// and reaps the program at once.
Status runQuietly(const std::vector<std::string>& argv, std::stop_token stop) {
  if (stop.stop_requested()) return fail(argv[0] + ": dibatalkan");
  const std::string program = onPath(argv[0]);
  if (program.empty()) return fail(argv[0] + ": tidak ditemukan");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return fail(program + ": " + std::strerror(rc));
  const auto deadline = std::chrono::steady_clock::now() + kRegTimeLimit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return fail(program + ": " + std::strerror(errno));
    const bool late = std::chrono::steady_clock::now() > deadline;
    if (late || stop.stop_requested()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return fail(program + (late ? ": tidak selesai dalam 60 detik" : ": dibatalkan"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Status::OK();
  if (WIFEXITED(status))
    return fail(program + ": keluar dengan kode " + std::to_string(WEXITSTATUS(status)));
  return fail(program + ": berhenti oleh sinyal " + std::to_string(WTERMSIG(status)));
}

std::string userKey(const std::string& key) { return "HKEY_CURRENT_USER\\" + key; }

std::string winePrefix() {
  std::string prefix = env("WINEPREFIX");
  if (prefix.empty()) {
    const std::string home = env("HOME");
    if (home.empty()) return {};
    prefix = home + "/.wine";
  }
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

}  // namespace

bool userRegistryAvailable() { return !onPath("wine").empty(); }

Status createUserRegistryKey(const std::string& key, std::stop_token stop) {
  return runQuietly({"wine", "reg", "add", userKey(key), "/f"}, stop);
}

Status setUserRegistryString(const std::string& key, const std::string& name,
                             const std::string& data, std::stop_token stop) {
  return runQuietly(
      {"wine", "reg", "add", userKey(key), "/v", name, "/t", "REG_SZ", "/d", data, "/f"}, stop);
}

std::string windowsPath(const std::string& path) {
  std::string out;
  const std::string driveC = winePrefix() + "/drive_c";
  if (!winePrefix().empty() && path.rfind(driveC + "/", 0) == 0) {
    out = "C:" + path.substr(driveC.size());
  } else if (path == driveC) {
    out = "C:\\";
  } else {
    out = "Z:" + path;
  }
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace dalvo::platform
