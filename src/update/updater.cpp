#include "update/updater.h"

#include <filesystem>

#include "base/version.h"
#include "core/app.h"
#include "platform/platform.h"

namespace dalvo {
namespace fs = std::filesystem;

namespace {

constexpr int kCleanupAttempts = 60;
constexpr std::chrono::seconds kCleanupPause{1};
// Long enough for the page to show "restarting" before the window goes.
constexpr std::chrono::milliseconds kRestartShowFor{600};

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::string osText(const std::error_code& ec) { return ec.message(); }

}  // namespace

Status swapExe(const std::string& exe, const std::string& newFile, const std::string& oldFile) {
  removeQuietly(oldFile);
  std::error_code ec;
  // Where the system lets a file be renamed over a running program, the old
  // build stays reachable as oldFile, a second name of the same file, so exe
  // never goes missing: one rename then puts the new build in its place.
  // Windows only lets the running file be renamed aside, and a file system
  // without hard links (FAT) has no second name: there the old build moves
  // aside first, which leaves exe missing between two renames.
  bool linked = false;
  if (platform::replacesRunningPrograms()) {
    fs::create_hard_link(exe, oldFile, ec);
    linked = !ec;
  }
  ec.clear();
  if (!linked) fs::rename(exe, oldFile, ec);
  if (ec) return fail("tidak bisa mengganti launcher (folder butuh izin?): " + osText(ec));
  fs::rename(newFile, exe, ec);
  if (ec) {
    std::error_code back;
    if (linked)
      fs::remove(oldFile, back);
    else
      fs::rename(oldFile, exe, back);
    return fail("tidak bisa memasang launcher baru: " + osText(ec));
  }
  return Status::OK();
}

Updater::Updater(App& app, std::function<void()> quit, std::string exePath, TrustRule trusted)
    : app_(app),
      quit_(std::move(quit)),
      exePath_(std::move(exePath)),
      trusted_(std::move(trusted)) {}

// The jthread asks a running download to stop and joins it.
Updater::~Updater() = default;

Result<std::string> Updater::selfPath() {
  std::string p = exePath_.empty() ? platform::executablePath() : exePath_;
  if (p.empty()) return fail("lokasi launcher tidak diketahui");
  std::error_code ec;
  fs::path resolved = fs::canonical(p, ec);
  if (ec) return fail("lokasi launcher tidak diketahui: " + osText(ec));
  return resolved.string();
}

void Updater::emitUpdate(const UpdateProgress& p) { app_.emit("update:progress", p); }

Status Updater::StartUpdate() {
  LauncherStatus verdict = app_.GetStatus();
  if (!verdict.selfUpdate) return fail("update otomatis tidak tersedia, gunakan download manual");
  std::lock_guard lock(mu_);
  if (updating_) return fail("update sedang berjalan");
  updating_ = true;
  if (job_.joinable()) job_.join();  // the previous job has ended; only its thread is left
  job_ = std::jthread([this, verdict](std::stop_token stop) {
    Status st = runUpdate(verdict, stop);
    {
      std::lock_guard lock(mu_);
      updating_ = false;
    }
    if (!st.ok()) emitUpdate({"error", 0, 0, 0, st.error()});
  });
  return Status::OK();
}

Status Updater::runUpdate(const LauncherStatus& verdict, std::stop_token stop) {
  auto self = selfPath();
  if (!self) return fail(self.error());
  const std::string exe = *self, newFile = exe + ".new", oldFile = exe + ".old";

  Status fetched = fetchFile(
      verdict.downloadUrl, newFile, verdict.sha256, trusted_,
      [this](const UpdateProgress& p) { emitUpdate(p); }, app_.clock(), stop);
  if (!fetched.ok()) {
    removeQuietly(newFile);
    return fetched;
  }

  emitUpdate({"applying", 0, 0, 0, ""});
  if (Status swapped = swapExe(exe, newFile, oldFile); !swapped.ok()) {
    removeQuietly(newFile);
    return swapped;
  }

  // Until the new build has started, the old one waits beside it as P.old.
  // It is started as this one was (in browser mode, say).
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), app_.arguments().begin(), app_.arguments().end());
  Status started =
      platform::spawnDetached(argv, {"DALVO_RESTARTING=1"}, fs::path(exe).parent_path().string());
  if (!started.ok()) {
    // One rename puts the old build back over the new one.
    std::error_code ec;
    fs::rename(oldFile, exe, ec);
    return fail("launcher baru gagal dijalankan: " + started.error());
  }

  app_.setRestarting(true);
  emitUpdate({"restarting", 0, 0, 0, ""});
  app_.clock().sleepFor(kRestartShowFor, {});
  if (quit_) quit_();
  return Status::OK();
}

void Updater::cleanupUpdate(std::stop_token stop) {
  auto self = selfPath();
  if (!self) return;
  removeQuietly(*self + ".new");
  platform::recordInstalledVersion(fs::path(*self).parent_path().string(), kVersion);
  const std::string oldFile = *self + ".old";
  for (int attempt = 0; attempt < kCleanupAttempts; ++attempt) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(oldFile, ec)) || ec) return;
    if (fs::remove(oldFile, ec) && !ec) return;
    if (attempt + 1 < kCleanupAttempts && !app_.clock().sleepFor(kCleanupPause, stop)) return;
  }
}

}  // namespace dalvo
