#include "panic.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app.h"
#include "paths.h"
#include "platform/platform.h"
#include "textutil.h"
#include "version.h"

namespace dalvo {
namespace fs = std::filesystem;

namespace {

// RFC 3339 local time to the second: 2026-12-16T13:05:09+07:00, or Z for UTC.
std::string rfc3339Now() {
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

// The shell script of the detached clean-up: fifteen quiet attempts about a
// second apart, ending as soon as the folder is gone. The folder is never
// part of the script; it arrives in DALVO_CLEANUP_DIR.
constexpr char kCleanupScript[] =
    "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do "
    "rm -rf -- \"$DALVO_CLEANUP_DIR\" 2>/dev/null; "
    "[ -e \"$DALVO_CLEANUP_DIR\" ] || exit 0; sleep 1; done";

}  // namespace

std::string panicLogPath() {
  return (fs::path(platform::tempDir()) / "VodedErarerez-crash.log").string();
}

Status writePanicLog(const std::string& path, const std::string& failure,
                     const std::string& stack) {
  std::string report = "=== Dalvo Launcher Crash Report ===\r\nTime   : " + rfc3339Now() +
                       "\r\nVersion: " + kVersion + "\r\nPanic  : " + failure + "\r\n\r\n" + stack +
                       "\r\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail("open " + path + ": " + std::strerror(errno));
  ssize_t n = ::write(fd, report.data(), report.size());
  int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(report.size()))
    return fail("write " + path + ": " + std::strerror(err));
  return Status::OK();
}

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

std::function<void(const std::string&, const std::string&)> showPanicDialog =
    platform::showErrorBox;

std::function<void(const std::string&)> spawnDirCleanup = [](const std::string& folder) {
  (void)platform::spawnDetached({"/bin/sh", "-c", kCleanupScript}, {"DALVO_CLEANUP_DIR=" + folder});
};

int recoverPanic(const std::string& failure) {
  const std::string stack = captureStack();
  const std::string path = panicLogPath();
  (void)writePanicLog(path, failure, stack);
  showPanicDialog("Dalvo Launcher - Fatal Error", "Dalvo Launcher mengalami error tak terduga:\n" +
                                                      failure + "\n\nDetail log disimpan di:\n" +
                                                      path);
  return 1;
}

void cleanupDataDir(App& app) {
  if (app.restarting()) return;  // the new instance reuses the profile
  app.config().close();
  removeDirOnExit(dataDir({"webview"}), app.clock());
}

void removeDirOnExit(const std::string& folder, Clock& clock,
                     const std::function<void(const std::string&)>& removeTree) {
  fs::path p = fs::path(folder).lexically_normal();
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();  // "a/b/" -> "a/b"
  if (!p.is_absolute() || !text::equalFold(p.filename().string(), "webview") ||
      !text::equalFold(p.parent_path().filename().string(), "VodedErarerez"))
    return;
  std::error_code ec;
  if (!fs::exists(p, ec)) return;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (removeTree)
      removeTree(p.string());
    else
      fs::remove_all(p, ec);
    if (!fs::exists(p, ec)) return;
    clock.sleepFor(std::chrono::milliseconds(120), {});
  }
  spawnDirCleanup(p.string());
}

}  // namespace dalvo
