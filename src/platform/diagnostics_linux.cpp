// Crash-report facilities on Linux: the stack of the calling thread, local
// time stamps and the append-only log.
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace dalvo::platform {

std::string captureStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += names ? names[i] : "?";
    out += "\n";
  }
  std::free(names);
  return out;
}

std::string localTimestamp() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  long off = local.tm_gmtoff;
  if (off == 0) return std::string(stamp) + "Z";
  char zone[16];
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", sign, static_cast<int>(off / 3600 % 100),
                static_cast<int>(off % 3600 / 60));
  return std::string(stamp) + zone;
}

Status appendToOwnFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return fail("open " + path + ": not a regular file of this user");
  }
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes.size()))
    return fail("write " + path + ": " + std::strerror(err));
  return Status::OK();
}

}  // namespace dalvo::platform
