/*
 * Checks a player name and reads, replaces or removes it as the nickname line of a cfg text. One
 * matcher serves both reading and replacing, so the line whose value is shown is also the one
 * rewritten. The file edit wraps the pure text functions in a lock, a read and a commit. It does
 * not check the name itself, so a caller validates first: a double quote inside the name would end
 * the written value early.
 */
#include "player/nickname.h"

#include <re2/re2.h>

#include "base/textutil.h"
#include "core/file_edit_lock.h"
#include "fivem/backup.h"
#include "fivem/cfg_document.h"
#include "player/text_rules.h"

namespace dalvo {
namespace {

bool isNicknameLine(std::string_view line) {
  static const RE2 re = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    // The closing group demands a space or the line's end, so `set cl_nickname2 x` is no match.
    return RE2(R"((?i)^\s*(?:seta|sets|set)\s+"?cl_nickname"?(?:\s|$))", o);
  }();
  return RE2::PartialMatch(line, re);
}

// The value of a nickname line: the fourth piece when the trimmed line is cut
// at double quotes into at most five pieces.
std::string lineValue(std::string_view line) {
  std::string_view rest = text::trim(line);
  for (int quote = 0; quote < 3; ++quote) {
    const size_t q = rest.find('"');
    if (q == std::string_view::npos) return {};
    rest.remove_prefix(q + 1);
  }
  // For `seta "cl_nickname" "Budi"` the three cuts leave `Budi"`, which ends at the next quote;
  // without a closing quote the rest of the line is the value.
  const size_t end = rest.find('"');
  return std::string(end == std::string_view::npos ? rest : rest.substr(0, end));
}

}  // namespace

Result<std::string> validNickname(std::string_view name) {
  const std::string trimmed(text::trim(name));
  if (trimmed.empty()) return fail("nickname kosong");
  if (player::codePointCount(trimmed) > kMaxNicknameChars)
    return fail("nickname terlalu panjang (maksimal 30 karakter)");
  if (player::hasForbiddenChar(trimmed))
    return fail(
        "nickname tidak boleh berisi tanda kutip (\"), garis miring terbalik (\\), titik koma (;), "
        "atau karakter kontrol");
  return trimmed;
}

NicknameRead readNickname(std::string_view text) {
  for (const std::string& line : splitCfg(text).lines) {
    if (isNicknameLine(line)) return {lineValue(line), true};
  }
  return {};
}

std::string replaceNickname(std::string_view text, const std::string& name) {
  CfgLines doc = splitCfg(text);
  const std::string written = "seta \"cl_nickname\" \"" + name + "\"";
  std::vector<std::string> out;
  bool seen = false;
  for (std::string& line : doc.lines) {
    if (!isNicknameLine(line)) {
      out.push_back(std::move(line));
      continue;
    }
    if (!seen && !name.empty()) out.push_back(written);
    seen = true;
  }
  if (!seen && !name.empty()) out.push_back(written);
  doc.lines = std::move(out);
  return joinCfg(doc);
}

Result<NicknameWrite> setNicknameInFile(const std::string& path, const std::string& name) {
  // Held until return, so no other holder of this lock can change the file between the read and
  // the commit.
  FileEditLock editing = lockFileForEdit(path);
  auto prev = readPrevious(path);
  if (!prev) return fail(prev.error());
  const std::string next = replaceNickname(prev->bytes, name);
  const bool write = prev->existed ? next != prev->bytes : !name.empty();
  if (!write) return NicknameWrite{false};
  if (Status s = commitCfg(path, prev->bytes, prev->existed, next); !s) return fail(s.error());
  return NicknameWrite{true};
}

}  // namespace dalvo
