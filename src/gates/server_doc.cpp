#include "gates/server_doc.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <streambuf>

#include "base/http.h"
#include "base/jsonread.h"
#include "base/textutil.h"
#include "gates/gate_hosts.h"

namespace dalvo {

void read(const nlohmann::json& j, PlayerCount& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "playerCount", out.playerCount);
  json::readField(j, "timestmap", out.timestmap);
}

void read(const nlohmann::json& j, ServerDoc& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "players", out.players);
  json::readField(j, "avgPlayers", out.avgPlayers);
  json::readField(j, "maxPlayers", out.maxPlayers);
  json::readField(j, "minPlayers", out.minPlayers);
  json::readField(j, "rank", out.rank);
  json::readField(j, "playerCounts", out.playerCounts);
  json::readField(j, "resources", out.resources);
}

namespace {

constexpr std::string_view kFlightPrefix = "self.__next_f.push([1,";
constexpr std::string_view kFlightSuffix = "])";
constexpr std::string_view kAnchor = "\"server\":{";
// The anchor as it stands in a literal whose escapes are all short ones
// (no \u): its quotes are the only characters that must be escaped.
constexpr std::string_view kEscapedAnchor = R"(\"server\":{)";
// The joined text's last characters that an anchor starting before the next
// piece could begin with.
constexpr size_t kCarry = kAnchor.size() - 1;

bool hex4(std::string_view s, size_t at, uint32_t& out) {
  if (at + 4 > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    out <<= 4;
    if (c >= '0' && c <= '9')
      out |= c - '0';
    else if (c >= 'a' && c <= 'f')
      out |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      out |= c - 'A' + 10;
    else
      return false;
  }
  return true;
}

// A run without escapes may hold neither control characters nor quotes.
// Written without an early exit so that the compiler vectorises it.
bool plainRun(const char* p, const char* end) {
  unsigned bad = 0;
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    bad |= static_cast<unsigned>(c < 0x20) | static_cast<unsigned>(c == '"');
  }
  return bad == 0;
}

// Decodes the text between a literal's quotes. False, with out unchanged,
// when it is not a valid JSON string body.
bool appendBody(std::string_view body, std::string& out) {
  const size_t mark = out.size();
  const char* const begin = body.data();
  const char* const end = begin + body.size();
  const char* p = begin;
  auto refuse = [&] {
    out.resize(mark);
    return false;
  };
  while (p < end) {
    const auto* bs = static_cast<const char*>(std::memchr(p, '\\', end - p));
    const char* runEnd = bs ? bs : end;
    if (!plainRun(p, runEnd)) return refuse();
    out.append(p, runEnd);
    if (!bs) break;
    if (bs + 1 == end) return refuse();
    p = bs + 2;
    switch (bs[1]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        size_t i = p - begin;
        uint32_t cp;
        if (!hex4(body, i, cp)) return refuse();
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return refuse();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo;
          if (i + 6 > body.size() || body[i] != '\\' || body[i + 1] != 'u' ||
              !hex4(body, i + 2, lo) || lo < 0xDC00 || lo > 0xDFFF)
            return refuse();
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        text::appendUtf8(out, cp);
        p = begin + i;
        break;
      }
      default:
        return refuse();
    }
  }
  return true;
}

// ---- Finding the scripts ----
//
// A script counts when it has the form
//   (?s)self\.__next_f\.push\(\[1,"(?:[^"\\]|\\.)*"\]\)
// read as RE2 reads it: the literal ends at the first quote that no backslash
// escapes, "])" must follow that quote, and every character of the literal
// must be one the engine matches as a character: ASCII, or a lead byte
// C2-DF, E0-EF or F0-F4 with one, two or three continuation bytes. The
// literal is scanned 64 bytes at a time with bit masks, since the pages are
// megabytes of text with an escaped quote every few bytes.

// What the scan of a literal found before its closing quote.
struct LiteralScan {
  size_t close = std::string_view::npos;  // the closing quote
  bool control = false;                   // a raw control character
  bool nonAscii = false;
  bool badEscape = false;      // an escape JSON has not: the literal does not decode
  bool unicodeEscape = false;  // \u
  // Where the anchor first stands escaped (kEscapedAnchor) in the literal's
  // text; a plain literal holds the anchor exactly when it holds this.
  size_t rawAnchor = std::string_view::npos;
  // The literal decodes to its text with the short escapes replaced.
  bool plain() const { return !control && !badEscape && !unicodeEscape; }
  bool undecodable() const { return control || badEscape; }
};

// Bit i of each mask stands for byte i of a 64-byte block.
struct BlockMasks {
  uint64_t quote = 0, backslash = 0, control = 0, nonAscii = 0, colon = 0, brace = 0;
};

BlockMasks classify(const unsigned char* p) {
  BlockMasks m;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                colon = _mm_set1_epi8(':'), brace = _mm_set1_epi8('{'), ctl = _mm_set1_epi8(0x1F);
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto bits = [k](__m128i x) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(x))) << (16 * k);
    };
    m.quote |= bits(_mm_cmpeq_epi8(v, quote));
    m.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    m.colon |= bits(_mm_cmpeq_epi8(v, colon));
    m.brace |= bits(_mm_cmpeq_epi8(v, brace));
    m.control |= bits(_mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
    m.nonAscii |= bits(v);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const unsigned char c = p[i];
    const uint64_t bit = uint64_t{1} << i;
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if (c == ':') m.colon |= bit;
    if (c == '{') m.brace |= bit;
    if (c < 0x20) m.control |= bit;
    if (c >= 0x80) m.nonAscii |= bit;
  }
#endif
  return m;
}

// Scans the literal whose text starts at page[from] up to its closing quote.
LiteralScan scanLiteral(std::string_view page, size_t from) {
  constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
  LiteralScan r;
  uint64_t nextEscaped = 0;  // the block starts with a character escaped by the last one
  uint64_t colonBefore = 0;  // the last block ended with a colon
  unsigned char last[64];
  for (size_t at = from; at < page.size(); at += 64) {
    const size_t n = page.size() - at;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(page.data()) + at;
    uint64_t inPage = ~uint64_t{0};
    if (n < 64) {
      std::memset(last, 0, sizeof last);
      std::memcpy(last, p, n);
      p = last;
      inPage = (uint64_t{1} << n) - 1;
    }
    const BlockMasks m = classify(p);
    // Which characters a backslash escapes, runs of backslashes included.
    const uint64_t potential = m.backslash & ~nextEscaped;
    const uint64_t codes = (((potential << 1) | kOddBits) - potential) ^ kOddBits;
    const uint64_t escaped = codes ^ (m.backslash | nextEscaped);
    nextEscaped = (codes & m.backslash) >> 63;

    const uint64_t closing = m.quote & ~escaped & inPage;
    uint64_t body = inPage;
    if (closing) {
      const int i = std::countr_zero(closing);
      body = (uint64_t{1} << i) - 1;
      r.close = at + i;
    }
    r.control |= (m.control & body) != 0;
    r.nonAscii |= (m.nonAscii & body) != 0;
    // Escaped quotes and backslashes are most of them; the rest are few.
    for (uint64_t o = escaped & ~(m.quote | m.backslash) & body; o != 0; o &= o - 1) {
      switch (page[at + std::countr_zero(o)]) {
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          r.unicodeEscape = true;
          break;
        default:
          r.badEscape = true;
      }
    }
    // Each ":{" is checked for the whole escaped anchor before it.
    uint64_t braces = m.brace & ((m.colon << 1) | colonBefore) & body;
    colonBefore = m.colon >> 63;
    for (; braces != 0 && r.rawAnchor == std::string_view::npos; braces &= braces - 1) {
      const size_t end = at + std::countr_zero(braces) + 1;
      if (end - from >= kEscapedAnchor.size() &&
          page.substr(end - kEscapedAnchor.size(), kEscapedAnchor.size()) == kEscapedAnchor)
        r.rawAnchor = end - kEscapedAnchor.size() - from;
    }
    if (closing) break;
  }
  return r;
}

bool engineCharacters(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t len = c >= 0xC2 && c <= 0xDF   ? 2
                       : c >= 0xE0 && c <= 0xEF ? 3
                       : c >= 0xF0 && c <= 0xF4 ? 4
                                                : 0;
    if (len == 0 || len > s.size() - i) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

struct FlightPiece {
  std::string_view body;  // the literal between its quotes
  LiteralScan scan;
};

// The page's flight scripts in order, each found where the last one ended.
class FlightScripts {
 public:
  explicit FlightScripts(std::string_view page) : page_(page), pos_(page.find(kFlightPrefix)) {}

  bool next(FlightPiece& out) {
    for (; pos_ != std::string_view::npos; pos_ = page_.find(kFlightPrefix, pos_ + 1)) {
      const size_t open = pos_ + kFlightPrefix.size();
      if (open >= page_.size() || page_[open] != '"') continue;
      const LiteralScan s = scanLiteral(page_, open + 1);
      if (s.close == std::string_view::npos ||
          page_.substr(s.close + 1, kFlightSuffix.size()) != kFlightSuffix)
        continue;
      const std::string_view body = page_.substr(open + 1, s.close - open - 1);
      if (s.nonAscii && !engineCharacters(body)) continue;
      out = {body, s};
      pos_ = page_.find(kFlightPrefix, s.close + 1 + kFlightSuffix.size());
      return true;
    }
    return false;
  }

 private:
  std::string_view page_;
  size_t pos_;
};

// Whether body[at] is escaped: an odd run of backslashes stands before it.
bool escapedAt(std::string_view body, size_t at) {
  size_t k = at;
  while (k > 0 && body[k - 1] == '\\') --k;
  return (at - k) % 2 == 1;
}

// The first and last kCarry decoded characters of a plain literal, decoded
// from its ends only: each short escape is two bytes.
std::string plainHead(std::string_view body) {
  size_t end = std::min(body.size(), 2 * kCarry);
  if (end < body.size() && escapedAt(body, end)) ++end;
  std::string head;
  appendBody(body.substr(0, end), head);
  if (head.size() > kCarry) head.resize(kCarry);
  return head;
}

std::string plainTail(std::string_view body) {
  size_t from = body.size() > 2 * kCarry ? body.size() - 2 * kCarry : 0;
  if (from > 0 && escapedAt(body, from)) --from;
  std::string tail;
  appendBody(body.substr(from), tail);
  if (tail.size() > kCarry) tail.erase(0, tail.size() - kCarry);
  return tail;
}

// Where the server object starts: the first anchor in the joined text of the
// pieces, found without joining them. Pieces whose literal has only short
// escapes are searched in their raw form; the others are decoded.
struct ObjectStart {
  FlightScripts rest;   // the scripts after the one holding the brace
  std::string decoded;  // that script's text
  size_t brace;         // the brace's place in it
};

std::optional<ObjectStart> findObjectStart(std::string_view page) {
  FlightScripts scripts(page);
  FlightPiece piece;
  std::string carry;  // the last kCarry characters joined so far
  std::string decoded, head, tail;
  while (scripts.next(piece)) {
    if (piece.scan.undecodable()) continue;
    const bool plain = piece.scan.plain();
    decoded.clear();
    if (plain) {
      head = plainHead(piece.body);
      tail = plainTail(piece.body);
    } else {
      if (!appendBody(piece.body, decoded)) continue;
      head = decoded.substr(0, kCarry);
      tail = decoded.substr(decoded.size() - std::min(decoded.size(), kCarry));
    }
    // An anchor that begins in the carried text ends in this piece.
    const size_t across = (carry + head).find(kAnchor);
    bool found = across != std::string::npos;
    if (!found) {
      found = plain ? piece.scan.rawAnchor != std::string_view::npos
                    : decoded.find(kAnchor) != std::string::npos;
    }
    if (found) {
      if (plain && !appendBody(piece.body, decoded)) return std::nullopt;  // cannot happen
      const size_t brace = across != std::string::npos ? across + kAnchor.size() - 1 - carry.size()
                                                       : decoded.find(kAnchor) + kAnchor.size() - 1;
      return ObjectStart{scripts, std::move(decoded), brace};
    }
    carry += tail;
    if (carry.size() > kCarry) carry.erase(0, carry.size() - kCarry);
  }
  return std::nullopt;
}

// The joined text from the server object's brace on, decoded a piece at a
// time as the JSON reader asks for it.
class JoinedText : public std::streambuf {
 public:
  explicit JoinedText(ObjectStart start) : rest_(start.rest), buf_(std::move(start.decoded)) {
    setg(buf_.data(), buf_.data() + start.brace, buf_.data() + buf_.size());
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    FlightPiece piece;
    while (rest_.next(piece)) {
      buf_.clear();
      if (piece.scan.undecodable() || !appendBody(piece.body, buf_) || buf_.empty()) continue;
      setg(buf_.data(), buf_.data(), buf_.data() + buf_.size());
      return traits_type::to_int_type(*gptr());
    }
    buf_.clear();
    setg(buf_.data(), buf_.data(), buf_.data());
    return traits_type::eof();
  }

 private:
  FlightScripts rest_;
  std::string buf_;
};

}  // namespace

bool appendJSONString(std::string_view literal, std::string& out) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
  return appendBody(literal.substr(1, literal.size() - 2), out);
}

std::string joinFlightPieces(std::string_view page) {
  std::string joined;
  FlightScripts scripts(page);
  FlightPiece piece;
  while (scripts.next(piece)) {
    // A piece that is not a valid string literal is left out.
    if (!piece.scan.undecodable()) appendBody(piece.body, joined);
  }
  return joined;
}

Result<ServerDoc> parseServerPage(std::string_view page) {
  std::optional<ObjectStart> start = findObjectStart(page);
  if (!start) return fail("format halaman 5metrics berubah");
  JoinedText text(std::move(*start));
  std::istream in(&text);
  ServerDoc doc;
  try {
    nlohmann::json j;
    in >> j;  // one value; whatever follows is not looked at
    read(j, doc);
  } catch (const std::exception& e) {
    return fail(std::string("gagal membaca data 5metrics: ") + e.what());
  }
  return doc;
}

Result<ServerDoc> fetchServerDoc(const std::string& metricsId) {
  if (metricsId.empty()) return fail("metricsId kosong");
  http::Request req;
  req.url = gatehosts::metricsURL() + "/server/" + metricsId;
  req.timeout = std::chrono::seconds(15);
  req.maxBody = kServerPageLimit;
  auto res = http::fetch(req);
  if (!res) return fail(res.error());
  if (res->status != 200) return fail("5metrics HTTP " + std::to_string(res->status));
  return parseServerPage(res->body);
}

}  // namespace dalvo
