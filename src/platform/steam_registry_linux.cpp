// Steam's registry values on Linux. The Linux Steam client keeps what it
// writes to the registry on Windows in ~/.steam/registry.vdf, a KeyValues
// text file:  "Registry" { "HKCU" { "Software" { "Valve" { "Steam" {
// "SteamPath" "/home/u/.local/share/Steam" "ActiveProcess" { "ActiveUser"
// "12345678" ... } } } } } }.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/textutil.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace dalvo::platform {
namespace fs = std::filesystem;

namespace {

// Steam's registry.vdf: tens of KB.
constexpr std::size_t kRegistryFileLimit = 16 << 20;

// Reads KeyValues text: quoted or bare tokens, { } blocks, // comments.
// Looks up one path of names (any letter case) without building a tree.
class VdfReader {
 public:
  explicit VdfReader(std::string_view text) : s_(text) {}

  // The string value at path (the last element names the value); nothing
  // when a name is missing, when the file is malformed or nested too deep.
  std::optional<std::string> find(const std::vector<std::string>& path) {
    return findIn(path, 0, 0);
  }

 private:
  enum class Kind { kText, kOpen, kClose, kEnd };
  struct Token {
    Kind kind;
    std::string text;
  };

  Token next() {
    for (;;) {
      while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      if (pos_ + 1 < s_.size() && s_[pos_] == '/' && s_[pos_ + 1] == '/') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
        continue;
      }
      break;
    }
    if (pos_ >= s_.size()) return {Kind::kEnd, {}};
    char c = s_[pos_];
    if (c == '{' || c == '}') {
      ++pos_;
      return {c == '{' ? Kind::kOpen : Kind::kClose, {}};
    }
    std::string out;
    if (c == '"') {
      ++pos_;
      while (pos_ < s_.size() && s_[pos_] != '"') {
        if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) {
          char e = s_[pos_ + 1];
          out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
          pos_ += 2;
        } else {
          out += s_[pos_++];
        }
      }
      if (pos_ >= s_.size()) return {Kind::kEnd, {}};  // unterminated: malformed
      ++pos_;
      return {Kind::kText, std::move(out)};
    }
    while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_])) &&
           s_[pos_] != '{' && s_[pos_] != '}' && s_[pos_] != '"')
      out += s_[pos_++];
    return {Kind::kText, std::move(out)};
  }

  // Skips the rest of a block whose '{' was read.
  bool skipBlock(int depth) {
    if (depth > kMaxDepth) return false;
    for (;;) {
      Token t = next();
      if (t.kind == Kind::kEnd) return false;
      if (t.kind == Kind::kClose) return true;
      if (t.kind == Kind::kOpen && !skipBlock(depth + 1)) return false;
    }
  }

  // Reads name/value pairs of the current block (or the file at depth 0)
  // looking for path[i].
  std::optional<std::string> findIn(const std::vector<std::string>& path, size_t i, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    for (;;) {
      Token name = next();
      if (name.kind != Kind::kText) return std::nullopt;  // end of block or file
      Token value = next();
      const bool match = text::equalFold(name.text, path[i]);
      if (value.kind == Kind::kOpen) {
        if (match && i + 1 < path.size()) return findIn(path, i + 1, depth + 1);
        if (!skipBlock(depth + 1)) return std::nullopt;
      } else if (value.kind == Kind::kText) {
        if (match && i + 1 == path.size()) return value.text;
      } else {
        return std::nullopt;
      }
    }
  }

  static constexpr int kMaxDepth = 64;
  std::string_view s_;
  size_t pos_ = 0;
};

std::vector<std::string> splitKey(const std::string& key) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : key) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

Result<std::string> steamRegistryValue(const std::string& root, const std::string& key,
                                       const std::string& name) {
  if (!text::equalFold(root, "HKCU")) return fail("registry: " + root + " tidak ada");
  const std::string home = homeFolder();
  if (home.empty()) return fail("registry: folder home tidak diketahui");
  const std::string file = (fs::path(home) / ".steam" / "registry.vdf").string();
  auto content = readFile(file, kRegistryFileLimit);
  if (!content) return fail(content.error());
  std::vector<std::string> path{"Registry", "HKCU"};
  for (auto& part : splitKey(key)) path.push_back(std::move(part));
  path.push_back(name);
  if (auto v = VdfReader(*content).find(path)) return *v;
  return fail("registry: " + root + "\\" + key + "\\" + name + " tidak ditemukan di " + file);
}

std::vector<std::string> steamFallbackFolders() {
  const std::string home = homeFolder();
  if (home.empty()) return {};
  return {(fs::path(home) / ".steam" / "steam").string(),
          (fs::path(home) / ".local" / "share" / "Steam").string()};
}

}  // namespace dalvo::platform
