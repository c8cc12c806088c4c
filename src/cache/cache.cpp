#include "cache/cache.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/textutil.h"
#include "cache/clean.h"
#include "cache/extract.h"
#include "cache/probe.h"
#include "core/app.h"
#include "core/hosts.h"
#include "fivem/fivem.h"
#include "fivem/fivem_folder.h"
#include "platform/files.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRunningMsg =
    "FiveM sedang terbuka. Tutup FiveM dulu sebelum mengekstrak cache.";
constexpr const char* kNoFiveM = "Lokasi FiveM Application Data belum dipilih";

ExtractResult extractFail(std::string msg) { return ExtractResult{false, std::move(msg), ""}; }

ClearCacheResult clearFail(std::string msg) {
  ClearCacheResult r;
  r.msg = std::move(msg);
  return r;
}

std::string cacheFolder(const std::string& fivemDir) {
  return (fs::path(fivemDir) / "data" / "server-cache-priv").string();
}

// Lies in the launcher's data folder (config.json's) from the start of an
// extraction until it ends, done or failed: found later, it means the last
// extraction was cut short (Quit, a kill, a power cut). Empty without a
// data folder.
std::string unfinishedMarker(const std::string& configPath) {
  if (configPath.empty()) return {};
  return (fs::path(configPath).parent_path() / "cache-extract.unfinished").string();
}

// The configured source; the built-in archive follows the CDN override.
std::string sourceAddress(const std::string& configured) {
  std::string address(text::trim(configured));
  if (address == hosts::kCacheURL) return hosts::cdnBase() + "/DalvoCache.zip";
  return address;
}

}  // namespace

Cache::Cache(App& app, FiveM& fivem, CachePort port)
    : app_(app),
      fivem_(fivem),
      port_(std::move(port)),
      extractThreads_(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u))),
      dl_(app.clock(), cache::Downloader::Hooks{[this] { return fetchCacheInfo(); },
                                                [this] { return defaultDownloadDir(); },
                                                [this](const DLProgress& p) {
                                                  app_.emit("cache:progress",
                                                            nlohmann::ordered_json(p));
                                                },
                                                nullptr}) {}

std::string Cache::defaultDownloadDir() {
  const std::string configured = app_.config().get().downloadDir;
  return configured.empty() ? cache::fallbackDownloadDir() : configured;
}

CacheInfo Cache::fetchCacheInfo() {
  const std::string dir = defaultDownloadDir();
  const std::string fivemDir = fivem_.LocateFiveM();
  CacheInfo info = cache::probeSource(sourceAddress(app_.config().get().cacheUrl), hosts::cdnBase(),
                                      app_.stopToken());
  info.dir = dir;
  info.fivem = fivemDir;
  if (!fivemDir.empty()) info.target = cacheFolder(fivemDir);
  return info;
}

CacheInfo Cache::GetCacheInfo() {
  if (auto r = app_.refuseWhenLocked<CacheInfo>()) return *r;
  CacheInfo info = fetchCacheInfo();
  dl_.syncLocalDownloadState(info);
  const std::string marker = unfinishedMarker(app_.config().path());
  std::error_code ec;
  info.extractUnfinished = !marker.empty() && fs::exists(marker, ec);
  return info;
}

DLProgress Cache::GetDownloadState() { return dl_.state(); }

Status Cache::StartDownload() {
  if (auto r = app_.refuseWhenLocked<Status>()) return *r;
  return dl_.start();
}

void Cache::PauseDownload() { dl_.pause(); }

Result<std::string> Cache::PickDownloadDir() {
  if (auto r = app_.refuseWhenLocked<Result<std::string>>()) return *r;
  Dialogs* dlg = app_.dialogs();
  if (!dlg) return fail("Dialog tidak tersedia: jendela launcher belum siap.");
  DialogOptions opts;
  opts.title = "Pilih folder penyimpanan cache";
  opts.defaultDir = existingDir(defaultDownloadDir());
  auto picked = dlg->pickFolder(opts);
  if (!picked) return picked;
  if (picked->empty()) return std::string();
  const std::string chosen = *picked;
  app_.config().update([&](Config& c) { c.downloadDir = chosen; });
  return chosen;
}

ExtractResult Cache::ExtractCache() {
  if (auto r = app_.refuseWhenLocked<ExtractResult>()) return *r;
  if (fivem_.running()) return extractFail(kRunningMsg);
  const CacheInfo info = fetchCacheInfo();
  const std::string folder = defaultDownloadDir();
  const std::string data = cache::dataFilePath(folder, info.isZip);
  std::error_code ec;
  if (!fs::is_regular_file(data, ec)) return extractFail("File cache belum diunduh");
  if (info.size > 0 && static_cast<std::int64_t>(fs::file_size(data, ec)) != info.size)
    return extractFail("Download cache belum selesai");
  const std::string fivemDir = fivem_.LocateFiveM();
  if (fivemDir.empty()) return extractFail(kNoFiveM);
  if (info.isZip) return runZipExtract(data, fivemDir);

  if (info.exeUrl.empty()) return extractFail("Link DalvoCache.exe tidak ditemukan di CDN");
  const std::string exe = (fs::path(folder) / cache::kExeFile).string();
  if (Status s = cache::fetchSmall(info.exeUrl, exe, app_.stopToken()); !s)
    return extractFail("Gagal mengunduh DalvoCache.exe: " + s.error());
  if (Status s = port_.startInstaller(exe, folder); !s)
    return extractFail("Gagal menjalankan installer: " + s.error());
  return ExtractResult{true, "Installer dijalankan. Ikuti langkahnya sampai selesai.",
                       cacheFolder(fivemDir)};
}

ExtractResult Cache::ExtractZipCache() {
  if (auto r = app_.refuseWhenLocked<ExtractResult>()) return *r;
  if (fivem_.running()) return extractFail(kRunningMsg);
  const std::string fivemDir = fivem_.LocateFiveM();
  if (fivemDir.empty()) return extractFail(kNoFiveM);
  Dialogs* dlg = app_.dialogs();
  if (!dlg) return extractFail("Dialog tidak tersedia: jendela launcher belum siap.");
  DialogOptions opts;
  opts.title = "Pilih file cache (.zip)";
  opts.defaultDir = existingDir(defaultDownloadDir());
  opts.filters = {{"Arsip ZIP (*.zip)", "*.zip"}};
  auto picked = dlg->openFile(opts);
  if (!picked) return extractFail(picked.error());
  if (picked->empty()) return ExtractResult{};
  return runZipExtract(*picked, fivemDir);
}

ExtractResult Cache::runZipExtract(const std::string& archive, const std::string& fivemDir) {
  if (fivem_.running()) return extractFail(kRunningMsg);
  std::error_code ec;
  if (!fs::exists(fs::status(archive, ec)))
    return extractFail("File zip tidak ditemukan: " + archive + ": " +
                       (ec ? ec.message() : std::string("No such file or directory")));
  std::string target = cacheFolder(fivemDir);
  if (auto kinds = cache::zipCacheKinds(archive)) {
    if (kinds->priv && kinds->plain) target = (fs::path(fivemDir) / "data").string();
  }
  auto report = [this](const ExtractProgress& p) {
    app_.emit("cache:extract", nlohmann::ordered_json(p));
  };
  const std::string marker = unfinishedMarker(app_.config().path());
  if (!marker.empty()) (void)platform::replaceFile(marker, target + "\n");
  // Quit stops the workers between chunks: the window never waits for the rest.
  const std::stop_token stop = app_.stopToken();
  Status s =
      cache::extractZipWithProgress(stop, archive, target, report, app_.clock(), extractThreads_);
  if (!marker.empty() && (s.ok() || !stop.stop_requested())) fs::remove(marker, ec);
  if (!s) {
    app_.emit("cache:extract",
              nlohmann::ordered_json(ExtractProgress{"error", 0, 0, 0, "", s.error()}));
    return extractFail("Gagal mengekstrak zip: " + s.error());
  }
  return ExtractResult{true, "Cache berhasil diekstrak ke " + target, target};
}

SettingsResult Cache::DeleteCacheZip() {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  const std::string file = cache::dataFilePath(defaultDownloadDir(), true);
  SettingsResult result;
  // A running download writes into this very file: deleting it under the job
  // would free nothing and end in a "done" for a file that is gone.
  const bool idle = dl_.whileIdle([&] {
    std::error_code ec;
    auto st = fs::status(file, ec);
    if (ec || !fs::exists(st)) {
      result = failResult("File cache zip tidak ditemukan di folder download.");
      return;
    }
    const auto size = fs::is_regular_file(st) ? fs::file_size(file, ec) : 0;
    if (!fs::remove(file, ec) || ec) {
      result = failResult("Gagal menghapus file zip: " +
                          (ec ? ec.message() : std::string("tidak terhapus")));
      return;
    }
    result = okResult(text::format("File %s berhasil dihapus! Membebaskan %.1f GB ruang disk.",
                                   cache::kZipFile,
                                   static_cast<double>(size) / (1024.0 * 1024.0 * 1024.0)));
  });
  if (!idle)
    return failResult(
        "Download cache sedang berjalan. Jeda download dulu sebelum menghapus file zip.");
  return result;
}

ClearCacheInfo Cache::GetClearCacheInfo() {
  ClearCacheInfo info;
  info.running = fivem_.running();
  info.fivem = fivem_.LocateFiveM();
  if (info.fivem.empty()) {
    info.error = "Lokasi FiveM Application Data belum diatur.";
    return info;
  }
  info.ok = true;
  info.targets = cache::inspectTargets(info.fivem);
  return info;
}

ClearCacheResult Cache::ClearFiveMCache(const std::vector<std::string>& ids) {
  if (auto r = app_.refuseWhenLocked<ClearCacheResult>()) return *r;
  if (fivem_.running())
    return clearFail("FiveM sedang terbuka. Tutup FiveM dulu sebelum membersihkan cache.");
  const std::string fivemDir = fivem_.LocateFiveM();
  if (fivemDir.empty()) return clearFail("Lokasi FiveM Application Data belum dipilih.");
  if (ids.empty()) return clearFail("Pilih minimal satu folder cache untuk dibersihkan.");
  return cache::clearTargets(fivemDir, ids);
}

}  // namespace dalvo
