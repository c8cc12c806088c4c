#include "base/utf8.h"

namespace dalvo::utf8 {
namespace {

// What a lead byte announces: the sequence's length and the range of its
// second byte (RFC 3629, table of well-formed sequences). Length 0: the
// byte leads no sequence.
struct Lead {
  unsigned length;
  unsigned char lo, hi;
};

Lead leadOf(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};  // below: overlong
  if (b == 0xED) return {3, 0x80, 0x9F};  // above: surrogates
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};  // below: overlong
  if (b == 0xF4) return {4, 0x80, 0x8F};  // above: beyond U+10FFFF
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

unsigned char byteAt(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

Char decode(std::string_view s, std::size_t at) {
  const unsigned char b0 = byteAt(s, at);
  const Lead lead = leadOf(b0);
  if (lead.length == 1) return {b0, 1};
  if (lead.length == 0 || lead.length > s.size() - at) return {};
  const unsigned char b1 = byteAt(s, at + 1);
  if (b1 < lead.lo || b1 > lead.hi) return {};
  char32_t cp = b0 & (0x7F >> lead.length);
  for (std::size_t k = 1; k < lead.length; ++k) {
    const unsigned char b = byteAt(s, at + k);
    if (!isContinuation(b)) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, lead.length};
}

bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = decode(s, i).length;
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string replaceInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = decode(s, i).length;
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

bool validShape(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = leadOf(byteAt(s, i)).length;
    if (n == 0 || n > s.size() - i) return false;
    for (std::size_t k = 1; k < n; ++k)
      if (!isContinuation(byteAt(s, i + k))) return false;
    i += n;
  }
  return true;
}

}  // namespace dalvo::utf8
