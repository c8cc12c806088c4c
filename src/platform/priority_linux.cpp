// Process priority on Linux: the nice value stands in for Windows' priority
// classes.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace dalvo::platform {

Status setProcessPriority(int pid, PriorityClass cls) {
  const std::string what = "setpriority " + std::to_string(pid) + ": ";
  if (pid <= 0) return fail(what + std::strerror(EINVAL));
  // Only this user's own processes, whatever rights we run with.
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0)
    return fail(what + std::strerror(errno));
  if (st.st_uid != ::geteuid()) return fail(what + std::strerror(EPERM));
  const int nice = cls == PriorityClass::kHigh ? -10 : 0;
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) != 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM)
      return fail(what + std::strerror(err) +
                  " (sistem menolak: menaikkan prioritas butuh hak CAP_SYS_NICE)");
    return fail(what + std::strerror(err));
  }
  return Status::OK();
}

}  // namespace dalvo::platform
