// Crash-report facilities on Linux: the stack of the calling thread and of
// each throw, local time stamps and the append-only log.
//
// The stack of a failure is taken where it is thrown: by the time a handler
// catches it, the frames that failed are gone. Every throw goes through the
// C++ runtime's __cxa_throw, which is wrapped here to note the thrower's
// return addresses (cheap: no names, no allocation) before the real one runs;
// names are looked up (Boost.Stacktrace over libbacktrace, which reads the
// executable's symbol table) only when a report is written.
#define BOOST_STACKTRACE_USE_BACKTRACE
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/stacktrace/frame.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/throw_records.h"

namespace dalvo::platform {

namespace {

using throws::kMaxFrames;

// One line per frame: "  3# dalvo::Foo::bar(int) at file.cpp:12" (the
// location only when the binary carries line information).
std::string describe(void* const* frames, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) {
    const boost::stacktrace::frame f(frames[i]);
    std::string name = f.name();
    if (name.empty()) {
      char addr[32];
      std::snprintf(addr, sizeof addr, "%p", frames[i]);
      name = addr;
    }
    out += (i < 10 ? " " : "") + std::to_string(i) + "# " + name;
    if (const std::size_t line = f.source_line(); line > 0)
      out += " at " + f.source_file() + ":" + std::to_string(line);
    out += "\n";
  }
  return out;
}

}  // namespace

void recordThrow(const void* object) {
  throws::Record& r = throws::next(object);
  r.depth = ::backtrace(r.frames, kMaxFrames);
}

std::string captureStack() {
  void* frames[kMaxFrames];
  const int n = ::backtrace(frames, kMaxFrames);
  return describe(frames + 1, n - 1);  // not this function itself
}

std::string thrownStack(const void* exceptionObject) {
  const throws::Record* found = throws::find(exceptionObject);
  if (!found) return captureStack();
  // Frames 0 and 1 are recordThrow and the wrapper of __cxa_throw.
  const int skip = found->depth > 2 ? 2 : 0;
  return describe(found->frames + skip, found->depth - skip);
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

// The runtime's entry for every throw in this program (and in shared
// libraries that call it through the dynamic linker), wrapped to note the
// thrower's stack; then the runtime's own does the throwing.
// (The type is std::type_info*; spelt void* as the compiler declares it.)
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, void*, void (*)(void*));
  static const Throw real = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  dalvo::platform::recordThrow(object);
  if (!real) std::abort();
  real(object, type, destroy);
  __builtin_unreachable();
}
