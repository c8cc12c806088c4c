/*
 * Walks UTF-8 text one decoded sequence at a time to count, check, quote or decode it, and keeps
 * no state between calls. The walkers share one convention: a decoded length of 0 marks an invalid
 * byte, and the loop then steps one byte itself, as adding 0 would never end. They differ in what
 * that byte becomes: one counted point, nothing, an escape or U+FFFD.
 */
#include "player/text_rules.h"

#include "base/textutil.h"
#include "base/utf8.h"

namespace dalvo::player {
namespace {

// Takes a decoded code point, not a byte: 0x85 may also be a continuation byte inside a longer
// character.
bool isControl(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

bool validBindToken(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// For the bytes 61 FF C3 A9 the steps are 1, 1 and 2, so the count is 3.
size_t codePointCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    const size_t len = utf8::decode(s, i).length;
    i += len ? len : 1;
  }
  return n;
}

bool hasForbiddenChar(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = utf8::decode(s, i);
    if (len == 0) {
      ++i;  // an invalid byte is no character of its own
      continue;
    }
    if (cp == '"' || cp == '\\' || cp == ';' || isControl(cp)) return true;
    i += len;
  }
  return false;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = utf8::decode(s, i);
    if (len == 0) {
      out += text::format("\\x%02x", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += text::format("\\x%02x", static_cast<unsigned>(cp));
        } else if (isControl(cp)) {
          out += text::format("\\u%04x", static_cast<unsigned>(cp));
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  return out + "\"";
}

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = utf8::decode(s, i);
    out.push_back(len ? cp : utf8::kReplacementChar);
    i += len ? len : 1;
  }
  return out;
}

std::string trimUpper(std::string_view s) { return text::toUpper(text::trim(s)); }

}  // namespace dalvo::player
