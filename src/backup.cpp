#include "backup.h"

#include <sys/stat.h>

#include <cerrno>

#include "fileio.h"

namespace dalvo {

Result<PreviousFile> readPrevious(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return PreviousFile{};
  auto bytes = fileio::readFile(path);
  if (!bytes) return fail(bytes.error());
  return PreviousFile{true, std::move(*bytes)};
}

bool fileExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void backupOnce(const std::string& path, std::string_view previous) {
  const std::string bak = path + std::string(kBackupSuffix);
  struct stat st {};
  if (::stat(bak.c_str(), &st) == 0 || errno != ENOENT) return;
  // Written whole or not at all: a torn backup would be kept forever.
  (void)fileio::replaceFile(bak, bak + std::string(kTempSuffix), previous, 0644);
}

Status replaceByRename(const std::string& path, std::string_view bytes) {
  return fileio::replaceFile(path, path + std::string(kTempSuffix), bytes, 0644);
}

Status restoreBackupFile(const std::string& target) {
  const std::string bak = target + std::string(kBackupSuffix);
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
