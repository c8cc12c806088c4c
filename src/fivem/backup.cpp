#include "fivem/backup.h"

#include <filesystem>

#include "core/file_edit_lock.h"
#include "platform/files.h"

namespace dalvo {

Result<PreviousFile> readPrevious(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found)
    return PreviousFile{};
  auto bytes = platform::readFile(path, kSettingsFileLimit);
  if (!bytes) return fail(bytes.error());
  return PreviousFile{true, std::move(*bytes)};
}

bool fileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

void backupOnce(const std::string& path, std::string_view previous) {
  const std::string bak = path + std::string(kBackupSuffix);
  std::error_code ec;
  if (std::filesystem::status(bak, ec).type() != std::filesystem::file_type::not_found) return;
  // Written whole or not at all: a torn backup would be kept forever.
  (void)platform::replaceFile(bak, previous, 0644);
}

Status replaceByRename(const std::string& path, std::string_view bytes) {
  return platform::replaceFile(path, bytes, 0644);
}

Status restoreBackupFile(const std::string& target) {
  const std::string bak = target + std::string(kBackupSuffix);
  const FileEditLock editing = lockFileForEdit(target);
  auto prev = readPrevious(bak);
  if (!prev) return fail(prev.error());
  if (!prev->existed) return fail("file cadangan (.dalvobak) tidak ditemukan");
  return replaceByRename(target, prev->bytes);
}

void to_json(nlohmann::ordered_json& j, const BackupStatus& s) {
  j = nlohmann::ordered_json{{"hasCfgBak", s.hasCfgBak},
                             {"hasIniBak", s.hasIniBak},
                             {"hasGfxBak", s.hasGfxBak},
                             {"running", s.running}};
}

}  // namespace dalvo
