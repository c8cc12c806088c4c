// The process list and termination on Linux, read from /proc. FiveM runs
// under Wine here, whose processes show their Windows path as argv[0].
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/platform.h"

namespace dalvo::platform {
namespace {

// A program's arguments as the kernel shows them: at most a quarter of an
// 8 MiB stack. A longer list is not read (the short name stands in).
constexpr std::size_t kCmdlineLimit = 4 << 20;
// The kernel's short name: 16 bytes.
constexpr std::size_t kCommLimit = 4096;

bool allDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// The executable's file name: the last element of argv[0] split at '/' or
// '\', else the kernel's short name. Empty when the process is gone.
std::string exeName(const std::string& procDir) {
  if (auto cmdline = platform::readFile(procDir + "/cmdline", kCmdlineLimit); cmdline) {
    std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
    size_t sep = argv0.find_last_of("/\\");
    std::string name = sep == std::string::npos ? argv0 : argv0.substr(sep + 1);
    if (!name.empty()) return name;
  }
  if (auto comm = platform::readFile(procDir + "/comm", kCommLimit); comm) {
    std::string name = *comm;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }
  return {};
}

}  // namespace

Result<std::vector<ProcessEntry>> snapshotProcesses() {
  DIR* dir = ::opendir("/proc");
  if (!dir) return fail(std::string("opendir /proc: ") + std::strerror(errno));
  std::vector<ProcessEntry> out;
  while (const dirent* e = ::readdir(dir)) {
    if (!allDigits(e->d_name)) continue;
    std::string name = exeName(std::string("/proc/") + e->d_name);
    if (name.empty()) continue;  // ended while we looked
    out.push_back({std::atoi(e->d_name), std::move(name)});
  }
  ::closedir(dir);
  return out;
}

Status terminateProcess(int pid) {
  const std::string what = "terminate " + std::to_string(pid) + ": ";
  if (pid <= 0) return fail(what + std::strerror(EINVAL));
  // Only this user's own processes, whatever rights we run with: another
  // user's game is not ours to end.
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0)
    return fail(what + std::strerror(errno));
  if (st.st_uid != ::geteuid()) return fail(what + std::strerror(EPERM));
  if (::kill(pid, SIGKILL) != 0) return fail(what + std::strerror(errno));
  return Status::OK();
}

}  // namespace dalvo::platform
