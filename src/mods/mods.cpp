#include "mods/mods.h"

#include <filesystem>
#include <system_error>

#include "base/textutil.h"
#include "core/app.h"
#include "fivem/fivem.h"
#include "platform/files.h"

namespace dalvo {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNoFiveM = "Lokasi FiveM Application Data belum diatur.";
constexpr const char* kBadName = "Nama file mod tidak valid.";

// The name to show in a message: without a final ".disabled" in exactly
// that letter case.
std::string shownName(const std::string& file) {
  return text::endsWith(file, kDisabledSuffix)
             ? file.substr(0, file.size() - kDisabledSuffix.size())
             : file;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ModList& l) {
  j = {{"ok", l.ok}, {"dir", l.dir}, {"running", l.running}, {"items", l.items}};
  if (!l.error.empty()) j["error"] = l.error;
}

std::string Mods::modsDir() {
  const std::string fivem = fivem_.LocateFiveM();
  return fivem.empty() ? std::string() : (fs::path(fivem) / "mods").string();
}

ModList Mods::GetMods() {
  ModList list;
  list.running = fivem_.running();
  list.dir = modsDir();
  if (list.dir.empty()) {
    list.error = kNoFiveM;
    return list;
  }
  auto items = listModsInDir(list.dir);
  if (!items) {
    list.error = "Gagal membaca folder mods: " + items.error();
    return list;
  }
  list.ok = true;
  list.items = std::move(*items);
  return list;
}

SettingsResult Mods::ToggleMod(const std::string& file) {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  if (fivem_.running())
    return failResult("FiveM sedang terbuka. Tutup FiveM dulu sebelum mengubah mod.");
  if (!isSafeModFileName(file)) return failResult(kBadName);
  const std::string dir = modsDir();
  if (dir.empty()) return failResult(kNoFiveM);

  const fs::path from = fs::path(dir) / file;
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return failResult("File mod tidak ditemukan.");
  std::string to, action;
  if (text::endsWith(text::toLower(file), std::string(kModSuffix) + std::string(kDisabledSuffix))) {
    to = file.substr(0, file.size() - kDisabledSuffix.size());
    action = "diaktifkan";
  } else {
    to = file + std::string(kDisabledSuffix);
    action = "dinonaktifkan";
  }
  const std::string taken = "File " + to + " sudah ada di folder mods.";
  // The rename itself refuses a taken name; no separate check is needed.
  auto renamed = platform::renameNoReplace(from.string(), (fs::path(dir) / to).string());
  if (!renamed) return failResult("Gagal mengubah status mod: " + renamed.error());
  if (!*renamed) return failResult(taken);
  return okResult("Mod " + shownName(file) + " berhasil " + action + ".");
}

SettingsResult Mods::AddModFile() {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  if (fivem_.running())
    return failResult("FiveM sedang terbuka. Tutup FiveM dulu sebelum menambah mod.");
  const std::string dir = modsDir();
  if (dir.empty()) return failResult(kNoFiveM);
  Dialogs* dlg = app_.dialogs();
  if (!dlg) return failResult("Dialog tidak tersedia: jendela launcher belum siap.");
  DialogOptions opts;
  opts.title = "Pilih file Mod FiveM (.rpf)";
  opts.filters = {{"Mod FiveM (*.rpf)", "*.rpf"}};
  auto picked = dlg->openFile(opts);
  if (!picked) return failResult(picked.error());
  if (picked->empty()) return okResult("");
  return copyModIntoDir(*picked, dir);
}

SettingsResult Mods::RemoveMod(const std::string& file) {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  if (fivem_.running())
    return failResult("FiveM sedang terbuka. Tutup FiveM dulu sebelum menghapus mod.");
  if (!isSafeModFileName(file)) return failResult(kBadName);
  const std::string dir = modsDir();
  if (dir.empty()) return failResult(kNoFiveM);
  std::error_code ec;
  const fs::path path = fs::path(dir) / file;
  // remove() on a folder named like a mod would delete an empty folder; a mod
  // is a file.
  if (fs::is_directory(fs::symlink_status(path, ec)))
    return failResult("Gagal menghapus mod: " + path.string() + ": bukan file");
  if (!fs::remove(path, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return failResult("Gagal menghapus mod: " + path.string() + ": " + ec.message());
  }
  return okResult("Mod " + shownName(file) + " dihapus.");
}

}  // namespace dalvo
