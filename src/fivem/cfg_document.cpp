#include "fivem/cfg_document.h"

#include <filesystem>

#include "fivem/backup.h"
#include "platform/platform.h"

namespace dalvo {
namespace fs = std::filesystem;

namespace {

// Creates dir and its missing parents; existing ones stay as they are.
Status makeFolders(const fs::path& dir) {
  if (dir.empty()) return Status::OK();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("mkdir " + dir.string() + ": " + ec.message());
  return Status::OK();
}

}  // namespace

Result<std::string> citizenFXFile(std::string_view name) {
  const std::string roaming = platform::roamingAppData();
  if (roaming.empty()) return fail("folder AppData (APPDATA) tidak ditemukan");
  return (fs::path(roaming) / "CitizenFX" / fs::path(name)).string();
}

Result<std::string> fivemCfgPath() { return citizenFXFile("fivem.cfg"); }

CfgLines splitCfg(std::string_view text) {
  CfgLines doc;
  const bool crlf = text.find("\r\n") != std::string_view::npos;
  doc.newline = (!crlf && text.find('\n') != std::string_view::npos) ? "\n" : "\r\n";
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      doc.lines.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(text[i]);
    }
  }
  if (!line.empty()) doc.lines.push_back(std::move(line));
  return doc;
}

std::string joinCfg(const CfgLines& doc) {
  std::string out;
  for (const std::string& line : doc.lines) {
    out += line;
    out += doc.newline;
  }
  return out;
}

Status commitCfg(const std::string& path, std::string_view previous, bool existed,
                 std::string_view next) {
  if (existed) {
    backupOnce(path, previous);
  } else {
    if (Status s = makeFolders(fs::path(path).parent_path()); !s) return s;
  }
  return replaceByRename(path, next);
}

}  // namespace dalvo
