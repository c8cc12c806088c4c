// The two conventions every rewrite of FiveM's and the game's files follows:
// the one-time backup (the file as it was before the launcher first changed
// it, kept as name + ".dalvobak" and never touched again) and the
// replace-by-rename write (a uniquely named name + ".tmp-XXXXXX" beside the
// file, flushed, renamed over it).
// Also the backup status and restore shown on the settings page.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dalvo {

inline constexpr std::string_view kBackupSuffix = ".dalvobak";

// The largest settings file read for an edit or a look (fivem.cfg,
// CitizenFX.ini, gta5_settings.xml and their backups, a few KB each): a
// larger one is refused with an error naming it.
inline constexpr std::size_t kSettingsFileLimit = 8 << 20;

// A file's bytes as read before an edit; existed is false (and bytes empty)
// when the file was missing.
struct PreviousFile {
  bool existed = false;
  std::string bytes;
};

// Reads path for an edit: a missing file is no error; any other failure is,
// as is a file larger than kSettingsFileLimit.
Result<PreviousFile> readPrevious(const std::string& path);

// False for an empty path; true when the path can be stat'ed and is not a
// directory.
bool fileExists(const std::string& path);

// Saves previous as path + ".dalvobak" unless that already exists (or cannot
// be asked about). Failures are ignored: a missing backup never stops an edit.
void backupOnce(const std::string& path, std::string_view previous);

// Writes bytes to a uniquely named temporary file beside path (see
// platform::replaceFile; mode 0644 for a new file, else the old file's), flushes
// it and renames it over path. On failure path is untouched.
Status replaceByRename(const std::string& path, std::string_view bytes);

// Copies target + ".dalvobak" back over target by the replace-by-rename
// write; the backup stays.
Status restoreBackupFile(const std::string& target);

// Which of the three files carry a backup (GetBackupStatus).
struct BackupStatus {
  bool hasCfgBak = false;
  bool hasIniBak = false;
  bool hasGfxBak = false;
  bool running = false;
};

void to_json(nlohmann::ordered_json& j, const BackupStatus& s);

}  // namespace dalvo
