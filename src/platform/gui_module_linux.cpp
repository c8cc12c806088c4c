// The window module (GTK + WebKitGTK) beside the executable, loaded on first
// use only: linking those libraries into the executable would cost every
// start a few hundred milliseconds and some 50 MB before main runs, which the
// browser shell and the crash path must not pay.
#include <dlfcn.h>

#include <filesystem>

#include "platform/platform.h"

namespace dalvo::platform {
namespace {

constexpr char kModuleName[] = "libdalvo-window.so";

struct Module {
  void* handle = nullptr;
  std::string error;
};

const Module& guiModule() {
  static const Module module = [] {
    Module m;
    std::string path =
        (std::filesystem::path(executablePath()).parent_path() / kModuleName).string();
    m.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) {
      const char* why = ::dlerror();
      m.error = "window module " + path + ": " + (why ? why : "cannot be loaded");
    }
    return m;
  }();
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
