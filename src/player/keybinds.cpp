#include "player/keybinds.h"

#include <re2/re2.h>

#include "base/jsonread.h"
#include "base/textutil.h"
#include "fivem/cfg_document.h"
#include "player/text_rules.h"

namespace dalvo {
namespace {

// Byte-wise matching: the file is not guaranteed to be valid UTF-8, and
// white space here is only space, tab, LF, FF and CR.
RE2::Options latin1Options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

const RE2& reBindLine() {
  static const RE2 re(R"((?i)^\s*bind\s+(\S+)\s+(\S+)\s*(.*?)\s*$)", latin1Options());
  return re;
}

const RE2& reRbindLine() {
  static const RE2 re(R"((?i)^\s*rbind\s+(\S+)\s+(\S+)\s+(\S+)\s*(.*?)\s*$)", latin1Options());
  return re;
}

std::string unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

std::string bindLine(const Keybind& b) {
  return "bind " + b.mapper + " " + b.key + " \"" + b.command + "\"";
}

std::string rbindLine(const std::string& resource, const std::string& mapper,
                      const std::string& key, const std::string& command) {
  return "rbind " + resource + " " + mapper + " " + key + " \"" + command + "\"";
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const DalvoBind& b) {
  j = nlohmann::ordered_json{
      {"resource", b.resource}, {"mapper", b.mapper}, {"key", b.key}, {"command", b.command}};
}

void read(const nlohmann::json& j, DalvoBind& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "resource", out.resource);
  json::readField(j, "mapper", out.mapper);
  json::readField(j, "key", out.key);
  json::readField(j, "command", out.command);
}

std::optional<Keybind> parseBindLine(std::string_view line) {
  std::string mapper, key, command;
  if (!RE2::FullMatch(line, reBindLine(), &mapper, &key, &command)) return std::nullopt;
  if (command.empty()) return std::nullopt;
  return Keybind{text::toUpper(mapper), text::toUpper(key), unquote(std::move(command)), false};
}

std::vector<Keybind> parseKeybinds(std::string_view text) {
  std::vector<Keybind> out;
  for (const std::string& line : splitCfg(text).lines) {
    if (auto b = parseBindLine(line)) out.push_back(std::move(*b));
  }
  return out;
}

Result<Keybind> validKeybind(const Keybind& in) {
  Keybind b;
  b.mapper = player::trimUpper(in.mapper);
  if (b.mapper.empty()) b.mapper = "KEYBOARD";
  b.key = player::trimUpper(in.key);
  b.command = std::string(text::trim(in.command));
  b.disabled = in.disabled;
  if (!player::validBindToken(b.mapper))
    return fail("jenis input " + player::quoted(b.mapper) + " tidak valid");
  if (!player::validBindToken(b.key))
    return fail("tombol " + player::quoted(b.key) +
                " tidak valid (huruf, angka, dan _ saja, contoh: I, F5, NUMPAD0)");
  if (b.command.empty()) return fail("perintah untuk tombol " + b.key + " kosong");
  if (player::codePointCount(b.command) > kMaxCommandChars)
    return fail("perintah untuk tombol " + b.key + " terlalu panjang (maksimal " +
                std::to_string(kMaxCommandChars) + " karakter)");
  if (player::hasForbiddenChar(b.command))
    return fail("perintah untuk tombol " + b.key +
                " tidak boleh berisi tanda kutip (\"), garis miring terbalik (\\), titik koma (;), "
                "atau karakter kontrol");
  return b;
}

Result<std::vector<Keybind>> validKeybinds(const std::vector<Keybind>& list) {
  if (list.size() > kMaxKeybinds)
    return fail("terlalu banyak keybind (maksimal " + std::to_string(kMaxKeybinds) + ")");
  std::vector<Keybind> out;
  out.reserve(list.size());
  std::set<std::string> seen;
  for (const Keybind& in : list) {
    auto b = validKeybind(in);
    if (!b) return fail(b.error());
    if (!b->disabled && !seen.insert(b->mapper + " " + b->key).second)
      return fail("tombol " + b->key +
                  " dipakai dua kali. Satu tombol hanya boleh punya satu perintah aktif");
    out.push_back(std::move(*b));
  }
  return out;
}

std::string applyKeybinds(std::string_view text, const std::vector<Keybind>& active) {
  CfgLines doc = splitCfg(text);
  std::vector<std::string> kept;
  std::optional<size_t> insertAt;
  for (std::string& line : doc.lines) {
    if (parseBindLine(line)) {
      if (!insertAt) insertAt = kept.size();
      continue;
    }
    kept.push_back(std::move(line));
  }
  if (!insertAt) {
    insertAt = kept.size();
    for (size_t i = 0; i < kept.size(); ++i) {
      if (text::equalFold(text::trim(kept[i]), "unbindall")) {
        insertAt = i + 1;
        break;
      }
    }
  }
  std::vector<std::string> block;
  for (const Keybind& b : active) block.push_back(bindLine(b));
  kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(*insertAt), block.begin(), block.end());
  doc.lines = std::move(kept);
  return joinCfg(doc);
}

std::optional<DalvoBind> parseRbindLine(std::string_view line) {
  std::string resource, mapper, key, command;
  if (!RE2::FullMatch(line, reRbindLine(), &resource, &mapper, &key, &command)) return std::nullopt;
  if (command.empty()) return std::nullopt;
  return DalvoBind{resource, text::toUpper(mapper), text::toUpper(key),
                   unquote(std::move(command))};
}

std::vector<DalvoBind> parseDalvoBinds(std::string_view text,
                                       const std::set<std::string>& resources) {
  std::vector<DalvoBind> out;
  for (const std::string& line : splitCfg(text).lines) {
    auto b = parseRbindLine(line);
    if (b && resources.count(text::toLower(b->resource))) out.push_back(std::move(*b));
  }
  return out;
}

BindTokens normaliseTokens(std::string_view mapper, std::string_view key) {
  BindTokens t{player::trimUpper(mapper), player::trimUpper(key)};
  if (t.mapper.empty()) t.mapper = "KEYBOARD";
  return t;
}

Result<std::string> applyDalvoBinds(std::string_view text, const std::set<std::string>& resources,
                                    const std::vector<DalvoBind>& edits) {
  static const char* kChanged = "daftar keybind berubah, muat ulang dulu";
  CfgLines doc = splitCfg(text);
  size_t n = 0, changed = 0;
  for (std::string& line : doc.lines) {
    auto b = parseRbindLine(line);
    if (!b || !resources.count(text::toLower(b->resource))) continue;
    if (n >= edits.size()) return fail(kChanged);
    const DalvoBind& e = edits[n];
    if (e.resource != b->resource || e.command != b->command) return fail(kChanged);
    const BindTokens t = normaliseTokens(e.mapper, e.key);
    if (!player::validBindToken(t.mapper))
      return fail("jenis input " + player::quoted(t.mapper) + " tidak valid");
    if (!player::validBindToken(t.key))
      return fail("tombol " + player::quoted(t.key) +
                  " tidak valid (huruf, angka, dan _ saja, contoh: I, F5, NUMPAD0)");
    if (t.mapper != b->mapper || t.key != b->key) {
      line = rbindLine(b->resource, t.mapper, t.key, b->command);
      ++changed;
    }
    ++n;
  }
  if (n != edits.size()) return fail(kChanged);
  if (changed == 0) return std::string(text);
  return joinCfg(doc);
}

}  // namespace dalvo
