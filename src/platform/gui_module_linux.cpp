// The window module (GTK + WebKitGTK), carried inside the executable and
// loaded on first use only: linking those libraries into the executable
// would cost every start a few hundred milliseconds and some 50 MB before
// main runs, which the browser shell and the crash path must not pay. The
// bytes are copied into an anonymous memory file and loaded from there, so
// no module file beside the executable can be stale after a self-update or
// be swapped by someone else.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

// Defined by the launcher executable's build (cmake/window_image.cpp); absent
// (null) in programs built without the window, such as the test programs.
extern "C" {
extern const char dalvo_window_image_begin[] __attribute__((weak));
extern const char dalvo_window_image_end[] __attribute__((weak));
}

namespace dalvo::platform {
namespace {

struct Module {
  void* handle = nullptr;
  std::string error;
};

Module loadEmbedded() {
  Module m;
  const char* begin = dalvo_window_image_begin;
  const char* end = dalvo_window_image_end;
  if (!begin || !end || end <= begin) {
    m.error = "window module: not carried by this build";
    return m;
  }
  int fd = ::memfd_create("dalvo-window", MFD_CLOEXEC);
  if (fd < 0) {
    m.error = std::string("window module: memory file: ") + std::strerror(errno);
    return m;
  }
  for (const char* p = begin; p < end;) {
    ssize_t n = ::write(fd, p, static_cast<size_t>(end - p));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m.error = std::string("window module: memory file: ") + std::strerror(errno);
      ::close(fd);
      return m;
    }
    p += n;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  m.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m.handle) {
    const char* why = ::dlerror();
    m.error = std::string("window module: ") + (why ? why : "cannot be loaded");
  }
  ::close(fd);  // the loader keeps its own mapping
  return m;
}

const Module& guiModule() {
  static const Module module = loadEmbedded();
  return module;
}

}  // namespace

Result<void*> guiModuleSymbol(const char* name) {
  const Module& m = guiModule();
  if (!m.handle) return fail(m.error);
  void* sym = ::dlsym(m.handle, name);
  if (!sym) return fail(std::string("window module has no ") + name);
  return sym;
}

}  // namespace dalvo::platform
