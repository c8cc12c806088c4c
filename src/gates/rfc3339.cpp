/*
 * Converts a timestamp to Unix milliseconds by checking the fixed date and time positions, then
 * walking the optional fraction and the required zone.
 */
#include "gates/rfc3339.h"

#include <cctype>
#include <chrono>

namespace dalvo {
namespace {

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<long long> parseRFC3339Millis(std::string_view s) {
  using namespace std::chrono;
  int Y, M, D, h, m, sec;
  // digits checks its own bounds, but the size test must precede the direct indexing. Twenty is
  // the 19 fixed characters plus at least a zone letter.
  if (!digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  // A leap second written as 60 is refused.
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  const year_month_day ymd{year(Y), month(unsigned(M)), day(unsigned(D))};
  if (!ymd.ok()) return std::nullopt;
  size_t i = 19;
  long long fracMs = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t start = i;
    long long scale = 100;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      fracMs += (s[i] - '0') * scale;
      // scale reaches 0 after three digits, so finer ones are accepted but dropped: ".1239" gives
      // 123.
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  long long offsetMin = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offsetMin = (s[i] == '+' ? 1 : -1) * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const long long days = sys_days(ymd).time_since_epoch().count();
  // Local time minus its offset is UTC: 18:00 at +07:00 subtracts 420 minutes and gives 11:00.
  const long long secs = days * 86400 + h * 3600 + m * 60 + sec - offsetMin * 60;
  return secs * 1000 + fracMs;
}

}  // namespace dalvo
