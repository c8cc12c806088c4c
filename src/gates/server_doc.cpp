#include "gates/server_doc.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/http.h"
#include "base/jsonread.h"
#include "base/textutil.h"
#include "base/utf8.h"
#include "gates/gate_hosts.h"
#include "gates/literal_scan.h"
#include "gates/server_object.h"

namespace dalvo {

// readServerObject (server_object.cpp) decodes the page's object under the
// same names without building it; the two are kept in step.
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

// The character a short escape (\" \\ \/ \b \f \n \r \t) stands for; 0
// when c after a backslash does not make one.
char shortEscape(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
      return c;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// Decodes the \u escape (or the pair of them) at body[at]; the code point
// and the length of its escapes, or false when they are not valid.
bool unicodeEscape(std::string_view body, size_t at, uint32_t& cp, size_t& length) {
  if (!hex4(body, at + 2, cp)) return false;
  length = 6;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    const size_t low = at + 6;
    uint32_t lo;
    if (low + 6 > body.size() || body[low] != '\\' || body[low + 1] != 'u' ||
        !hex4(body, low + 2, lo) || lo < 0xDC00 || lo > 0xDFFF)
      return false;
    length = 12;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
  }
  return true;
}

// Whether c needs more than a copy in a literal: it starts an escape, or
// may not stand there at all.
bool special(char c) { return c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20; }

// Copies the characters from body[i] on up to the next special one to w;
// where that one stands. w must have room for the rest of body.
size_t copyRun(std::string_view body, size_t i, char*& w) {
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\'), quote = _mm_set1_epi8('"'),
                ctl = _mm_set1_epi8(0x1F);
  for (; body.size() - i >= 16; i += 16, w += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body.data() + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, quote)),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
    if (const unsigned bits = _mm_movemask_epi8(stop)) {
      const int k = std::countr_zero(bits);
      w += k;
      return i + k;
    }
  }
#endif
  for (; i < body.size() && !special(body[i]); ++i) *w++ = body[i];
  return i;
}

// Decodes the text between a literal's quotes. False, with out unchanged,
// when it is not a valid JSON string body.
bool appendBody(std::string_view body, std::string& out) {
  const size_t mark = out.size();
  // Every escape is longer than the text it stands for.
  out.resize(mark + body.size());
  char* w = out.data() + mark;
  auto refuse = [&] {
    out.resize(mark);
    return false;
  };
  for (size_t i = copyRun(body, 0, w); i < body.size(); i = copyRun(body, i, w)) {
    if (body[i] != '\\' || i + 1 == body.size()) return refuse();
    if (const char e = shortEscape(body[i + 1])) {
      *w++ = e;
      i += 2;
      continue;
    }
    uint32_t cp;
    size_t length;
    if (body[i + 1] != 'u' || !unicodeEscape(body, i, cp, length)) return refuse();
    std::string utf8;
    text::appendUtf8(utf8, cp);
    w = std::copy(utf8.begin(), utf8.end(), w);
    i += length;
  }
  out.resize(w - out.data());
  return true;
}

// ---- Finding the scripts ----
//
// A script counts when it has the form
//   (?s)self\.__next_f\.push\(\[1,"(?:[^"\\]|\\.)*"\]\)
// read as RE2 reads it: the literal ends at the first quote that no backslash
// escapes, "])" must follow that quote, and every character of the literal
// must be one the engine matches as a character (utf8::validShape).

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
      if (s.nonAscii && !utf8::validShape(body)) continue;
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

// The first and the last kCarry characters of a plain literal's text,
// appended to out. Decoded from the literal's ends only: each short escape
// is two bytes.
void appendPlainHead(std::string_view body, std::string& out) {
  size_t end = std::min(body.size(), 2 * kCarry);
  if (end < body.size() && escapedAt(body, end)) ++end;
  const size_t mark = out.size();
  appendBody(body.substr(0, end), out);
  if (out.size() - mark > kCarry) out.resize(mark + kCarry);
}

void appendPlainTail(std::string_view body, std::string& out) {
  size_t from = body.size() > 2 * kCarry ? body.size() - 2 * kCarry : 0;
  if (from > 0 && escapedAt(body, from)) --from;
  const size_t mark = out.size();
  appendBody(body.substr(from), out);
  if (out.size() - mark > kCarry) out.erase(mark, out.size() - mark - kCarry);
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
  std::string edge;   // carry and the next piece's first kCarry characters
  std::string decoded;
  while (scripts.next(piece)) {
    if (piece.scan.undecodable()) continue;
    const bool plain = piece.scan.plain();
    decoded.clear();
    if (!plain && !appendBody(piece.body, decoded)) continue;
    edge = carry;
    if (plain)
      appendPlainHead(piece.body, edge);
    else
      edge.append(decoded, 0, kCarry);
    // An anchor that begins in the carried text ends in this piece.
    const size_t across = edge.find(kAnchor);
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
    if (plain)
      appendPlainTail(piece.body, carry);
    else
      carry.append(decoded, decoded.size() - std::min(decoded.size(), kCarry));
    if (carry.size() > kCarry) carry.erase(0, carry.size() - kCarry);
  }
  return std::nullopt;
}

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
  // The joined text from the brace on, decoded a piece at a time as the
  // reader asks for it.
  FlightPiece piece;
  auto nextPiece = [&](std::string& text) {
    while (start->rest.next(piece)) {
      text.clear();
      if (!piece.scan.undecodable() && appendBody(piece.body, text)) return true;
    }
    return false;
  };
  const std::string_view first = std::string_view(start->decoded).substr(start->brace);
  ServerDoc doc;
  if (Status read = readServerObject(first, nextPiece, doc); !read)
    return fail("gagal membaca data 5metrics: " + read.error());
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
