#include "fivem/citizenfx_ini.h"

#include <filesystem>

#include "base/textutil.h"
#include "core/file_edit_lock.h"
#include "fivem/backup.h"
#include "fivem/cfg_document.h"
#include "platform/files.h"

namespace dalvo {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIniName = "CitizenFX.ini";

bool isHeader(std::string_view line) { return text::trim(line).starts_with('['); }

// Bounds [begin, end) of the lines under the [Game] header; begin is npos
// when there is no such header.
struct Section {
  size_t begin = std::string::npos;
  size_t end = std::string::npos;
};

Section findGame(const std::vector<std::string>& lines) {
  Section s;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!isHeader(lines[i])) continue;
    if (s.begin != std::string::npos) {
      s.end = i;
      return s;
    }
    if (text::equalFold(text::trim(lines[i]), "[Game]")) s.begin = i + 1;
  }
  s.end = lines.size();
  return s;
}

// Key and value of a key=value line (split at the first '='), trimmed.
bool splitKeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = text::trim(line.substr(0, eq));
  value = text::trim(line.substr(eq + 1));
  return true;
}

// Applies one setting to the [Game] section; true when a line changed.
bool applySetting(std::vector<std::string>& lines, const Setting& setting) {
  const Section sec = findGame(lines);
  const std::string wanted = setting.key + "=" + setting.value;
  for (size_t i = sec.begin; i < sec.end; ++i) {
    std::string_view key, value;
    if (!splitKeyValue(lines[i], key, value) || !text::equalFold(key, setting.key)) continue;
    if (value == setting.value) return false;
    lines[i] = wanted;
    return true;
  }
  // After the section's last non-blank line, so blank lines stay before the next header.
  size_t at = sec.begin;
  for (size_t i = sec.begin; i < sec.end; ++i) {
    if (!text::trim(lines[i]).empty()) at = i + 1;
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), wanted);
  return true;
}

}  // namespace

std::string fiveMIniPath(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (text::equalFold(name, kIniName)) return (fs::path(folder) / name).string();
  }
  return (fs::path(folder) / kIniName).string();
}

Result<bool> applyFiveMSettings(const std::string& folder, const std::vector<Setting>& settings) {
  if (folder.empty()) return fail("folder FiveM Application Data belum dipilih");
  const std::string path = fiveMIniPath(folder);
  const FileEditLock editing = lockFileForEdit(path);
  auto prev = readPrevious(path);
  if (!prev) return fail(prev.error());

  CfgLines doc = splitCfg(prev->bytes);
  if (findGame(doc.lines).begin == std::string::npos) doc.lines.push_back("[Game]");
  bool changed = false;
  for (const Setting& s : settings) changed = applySetting(doc.lines, s) || changed;
  if (!changed) return false;

  if (prev->existed) backupOnce(path, prev->bytes);
  if (Status s = replaceByRename(path, joinCfg(doc)); !s) return fail(s.error());
  return true;
}

std::string readFiveMChannel(const std::string& folder) {
  if (folder.empty()) return "production";
  auto bytes = platform::readFile(fiveMIniPath(folder), kSettingsFileLimit);
  if (!bytes) return "production";
  bool inGame = false;
  for (const std::string& line : splitCfg(*bytes).lines) {
    if (isHeader(line)) {
      inGame = text::equalFold(text::trim(line), "[Game]");
      continue;
    }
    std::string_view key, value;
    if (!inGame || !splitKeyValue(line, key, value) || !text::equalFold(key, "UpdateChannel"))
      continue;
    const std::string channel = text::toLower(value);
    if (channel == "beta" || channel == "canary") return channel;
    return "production";
  }
  return "production";
}

}  // namespace dalvo
