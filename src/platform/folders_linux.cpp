// Folders, environment and disk space on Linux.
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"

namespace dalvo::platform {
namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

namespace {

std::string userName() {
  std::string user = env("USER");
  if (!user.empty()) return user;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
  return "user";
}

// The Windows user folders of the Wine prefix FiveM runs in.
std::string wineUserFolder(const char* sub) {
  std::string prefix = env("WINEPREFIX");
  if (prefix.empty()) {
    std::string home = homeFolder();
    if (home.empty()) return {};
    prefix = home + "/.wine";
  }
  return (fs::path(prefix) / "drive_c" / "users" / userName() / "AppData" / sub).string();
}

}  // namespace

std::string userConfigDir() {
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty() && fs::path(xdg).is_absolute()) return xdg;
  std::string home = homeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

std::string tempDir() {
  std::string t = env("TMPDIR");
  return t.empty() ? std::string("/tmp") : t;
}

Result<std::string> makePrivateTempFolder(const std::string& prefix) {
  std::string pattern = (fs::path(tempDir()) / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail("mkdtemp " + pattern + ": " + std::strerror(errno));
  return pattern;
}

std::string privateRuntimeDir() {
  std::string dir = env("XDG_RUNTIME_DIR");
  if (!dir.empty()) return dir;
  dir = tempDir() + "/dalvo-" + std::to_string(getuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return dir;
}

std::string localAppData() {
  std::string v = env("LOCALAPPDATA");
  return v.empty() ? wineUserFolder("Local") : v;
}

std::string roamingAppData() {
  std::string v = env("APPDATA");
  return v.empty() ? wineUserFolder("Roaming") : v;
}

std::string executablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

Result<std::uint64_t> freeDiskSpace(const std::string& path) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) {
    return fail("statvfs " + path + ": " + std::strerror(errno));
  }
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace dalvo::platform
