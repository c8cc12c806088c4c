// The page's operations on FiveM's and the game's settings files: backups,
// restores and the graphics page.
#include "base/textutil.h"
#include "core/app.h"
#include "core/file_edit_lock.h"
#include "fivem/backup.h"
#include "fivem/cfg_document.h"
#include "fivem/citizenfx_ini.h"
#include "fivem/fivem.h"
#include "fivem/graphics.h"
#include "fivem/processes.h"

namespace dalvo {

BackupStatus FiveM::GetBackupStatus() {
  BackupStatus st;
  st.running = running();
  if (auto cfg = fivemCfgPath()) st.hasCfgBak = fileExists(*cfg + std::string(kBackupSuffix));
  if (const std::string dir = LocateFiveM(); !dir.empty())
    st.hasIniBak = fileExists(fiveMIniPath(dir) + std::string(kBackupSuffix));
  if (auto gfx = gtaSettingsPath()) st.hasGfxBak = fileExists(*gfx + std::string(kBackupSuffix));
  return st;
}

SettingsResult FiveM::RestoreBackup(const std::string& kind) {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  if (running())
    return failResult("FiveM sedang terbuka. Tutup FiveM dulu sebelum mengembalikan cadangan.");

  Result<std::string> target = fail("");
  std::string name;
  if (kind == "cfg") {
    target = fivemCfgPath();
    name = "fivem.cfg";
  } else if (kind == "gfx") {
    target = gtaSettingsPath();
    name = "gta5_settings.xml";
  } else if (kind == "ini") {
    const std::string dir = LocateFiveM();
    if (dir.empty()) return failResult("Folder FiveM Application Data belum dipilih.");
    target = fiveMIniPath(dir);
    name = "CitizenFX.ini";
  } else {
    return failResult("Jenis cadangan tidak dikenal.");
  }
  if (!target) return failResult(target.error());
  if (Status s = restoreBackupFile(*target); !s)
    return failResult("Gagal memulihkan " + name + ": " + s.error());
  return okResult(name + " berhasil dikembalikan ke cadangan asli.");
}

GraphicsInfo FiveM::GetGraphicsInfo() {
  GraphicsInfo info;
  auto path = gtaSettingsPath();
  if (!path) {
    info.error = path.error();
    return info;
  }
  info.ok = true;
  info.preset = "custom";
  info.path = *path;
  info.running = running();
  info.channel = readFiveMChannel(LocateFiveM());
  auto file = readPrevious(*path);
  if (!file) {
    info.ok = false;
    info.error = file.error();
    return info;
  }
  if (!file->existed) return info;
  info.exists = true;
  readGraphicsState(file->bytes, info);
  return info;
}

SettingsResult FiveM::ApplyGraphicsPreset(const std::string& preset) {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  if (running())
    return failResult("FiveM sedang terbuka. Tutup FiveM dulu sebelum mengubah preset grafis.");
  auto values = presetValues(preset);
  if (!values) return failResult(values.error());
  auto path = gtaSettingsPath();
  if (!path) return failResult(path.error());
  const FileEditLock editing = lockFileForEdit(*path);
  auto file = readPrevious(*path);
  if (!file) return failResult("Gagal membaca gta5_settings.xml: " + file.error());
  if (!file->existed)
    return failResult(
        "gta5_settings.xml belum ada. Buka FiveM sekali dulu agar file pengaturan terbentuk.");
  XMLEdit edit = setXMLValues(file->bytes, *values);
  if (!edit.changed) return okResult("Preset grafis sudah sesuai.");
  if (Status s = commitCfg(*path, file->bytes, true, edit.text); !s)
    return failResult("Gagal menyimpan gta5_settings.xml: " + s.error());
  return okResult("Preset grafis " + text::toUpper(preset) +
                  " diterapkan (backup .dalvobak tersimpan).");
}

SettingsResult FiveM::ApplyGraphicsTweaks(bool shadowsOff, bool vsyncOff,
                                          const std::string& channel) {
  if (auto r = app_.refuseWhenLocked<SettingsResult>()) return *r;
  if (running())
    return failResult(
        "FiveM sedang terbuka. Tutup FiveM dulu sebelum menyimpan pengaturan grafis.");
  const std::string ch = text::toLower(text::trim(channel));
  if (ch != "production" && ch != "beta" && ch != "canary")
    return failResult("Channel FiveM tidak valid (pilih production, beta, atau canary).");

  std::vector<std::string> notes;
  // Without the file (FiveM never started) only the channel is written.
  if (auto path = gtaSettingsPath()) {
    const FileEditLock editing = lockFileForEdit(*path);
    auto file = readPrevious(*path);
    if (!file) return failResult("Gagal membaca gta5_settings.xml: " + file.error());
    if (file->existed) {
      XMLEdit edit = setXMLValues(file->bytes, {{"ShadowQuality", shadowsOff ? "0" : "1"},
                                                {"VSync", vsyncOff ? "0" : "1"}});
      if (edit.changed) {
        if (Status s = commitCfg(*path, file->bytes, true, edit.text); !s)
          return failResult("Gagal menyimpan gta5_settings.xml: " + s.error());
        notes.push_back("grafis XML");
      }
    }
  }
  if (const std::string dir = LocateFiveM(); !dir.empty()) {
    auto changed = applyFiveMSettings(dir, {{"UpdateChannel", ch}});
    if (!changed) return failResult("Gagal mengubah channel FiveM: " + changed.error());
    if (*changed) notes.push_back("channel " + ch);
  }
  if (notes.empty()) return okResult("Tidak ada perubahan.");
  std::string joined;
  for (const std::string& n : notes) joined += (joined.empty() ? "" : " & ") + n;
  return okResult("Tersimpan: " + joined + ".");
}

}  // namespace dalvo
