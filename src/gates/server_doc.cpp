#include "gates/server_doc.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "base/http.h"
#include "base/jsonread.h"
#include "base/textutil.h"
#include "base/utf8.h"
#include "gates/gate_hosts.h"

namespace dalvo {

namespace {

// The server object's members that read() looks up; readServerObject builds
// only these, so a member read() takes must be listed here too.
constexpr std::string_view kServerMembers[] = {
    "players", "avgPlayers", "maxPlayers", "minPlayers", "rank", "playerCounts", "resources"};

}  // namespace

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

using json::Json;

// ---- JSON string literals ----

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

// The character each short escape (\" \\ \/ \b \f \n \r \t) stands for,
// by the character after its backslash; 0 for a character that makes none.
constexpr std::array<char, 256> kShortEscapes = [] {
  std::array<char, 256> escapes{};
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  escapes['/'] = '/';
  escapes['b'] = '\b';
  escapes['f'] = '\f';
  escapes['n'] = '\n';
  escapes['r'] = '\r';
  escapes['t'] = '\t';
  return escapes;
}();

char shortEscape(char c) { return kShortEscapes[static_cast<unsigned char>(c)]; }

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

// Decodes the text between a literal's quotes and appends it to out. False,
// with out unchanged, when it is not a valid JSON string body.
bool appendBody(std::string_view body, std::string& out) {
  const size_t mark = out.size();
  out.resize(mark + body.size());  // no escape is shorter than what it stands for
  char* w = out.data() + mark;
  auto refuse = [&] {
    out.resize(mark);
    return false;
  };
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c != '\\') {
      if (c == '"' || static_cast<unsigned char>(c) < 0x20) return refuse();
      *w++ = c;
      ++i;
      continue;
    }
    if (i + 1 == body.size()) return refuse();
    if (const char e = shortEscape(body[i + 1])) {
      *w++ = e;
      i += 2;
      continue;
    }
    uint32_t cp;
    size_t length;
    if (body[i + 1] != 'u' || !unicodeEscape(body, i, cp, length)) return refuse();
    std::string encoded;
    text::appendUtf8(encoded, cp);
    w = std::copy(encoded.begin(), encoded.end(), w);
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

constexpr std::string_view kFlightPrefix = "self.__next_f.push([1,\"";
constexpr std::string_view kFlightSuffix = "])";

// Where the server object starts in the joined text, and how that stands in
// a plain literal (see findObject).
constexpr std::string_view kAnchor = "\"server\":{";
constexpr std::string_view kRawAnchor = R"(\"server\":{)";

// A script's literal, not decoded.
struct FlightPiece {
  std::string_view body;  // between its quotes
  // Printable ASCII and short escapes (\" \\ \/ \b \f \n \r \t) only: it
  // decodes, and each of its escapes is two bytes.
  bool plain = false;
  bool rawAnchor = false;  // kRawAnchor stands in body
};

// What scanLiteral found in the literal whose text starts at page[from],
// up to its closing quote.
struct LiteralEnd {
  size_t close = std::string_view::npos;  // npos: the literal never closes
  bool plain = true;
  bool rawAnchor = false;  // kRawAnchor stands in it
};

// Whether a literal holds byte c as itself, with nothing to look at: it is
// not a quote, a backslash, a control character, a byte beyond ASCII, or a
// brace (where kRawAnchor may end).
constexpr std::array<bool, 256> kOrdinary = [] {
  std::array<bool, 256> ordinary{};
  for (int c = 0x20; c < 0x80; ++c) ordinary[c] = c != '"' && c != '\\' && c != '{';
  return ordinary;
}();

LiteralEnd scanLiteral(std::string_view page, size_t from) {
  LiteralEnd end;
  size_t i = from;
  while (i < page.size()) {
    while (i < page.size() && kOrdinary[static_cast<unsigned char>(page[i])]) ++i;
    if (i >= page.size()) break;
    if (page[i] == '"') {
      end.close = i;
      break;
    }
    if (page[i] == '\\') {
      if (i + 1 < page.size() && !shortEscape(page[i + 1])) end.plain = false;
      i += 2;
    } else if (page[i] == '{') {
      const size_t n = kRawAnchor.size() - 1;
      if (i - from >= n && page.substr(i - n, n) == kRawAnchor.substr(0, n)) end.rawAnchor = true;
      ++i;
    } else {  // a control character or a byte beyond ASCII
      end.plain = false;
      ++i;
    }
  }
  return end;
}

// The page's flight scripts in order, each found where the last one ended.
class FlightScripts {
 public:
  explicit FlightScripts(std::string_view page) : page_(page), at_(page.find(kFlightPrefix)) {}

  // The next script that counts; false when there is none. Its literal may
  // still fail to decode unless it is plain.
  bool next(FlightPiece& out) {
    for (; at_ != std::string_view::npos; at_ = page_.find(kFlightPrefix, at_ + 1)) {
      const size_t open = at_ + kFlightPrefix.size();
      const LiteralEnd end = scanLiteral(page_, open);
      if (end.close == std::string_view::npos ||
          page_.substr(end.close + 1, kFlightSuffix.size()) != kFlightSuffix)
        continue;
      const std::string_view body = page_.substr(open, end.close - open);
      if (!end.plain && !utf8::validShape(body)) continue;
      out = {body, end.plain, end.plain && end.rawAnchor};
      at_ = page_.find(kFlightPrefix, end.close + 1 + kFlightSuffix.size());
      return true;
    }
    return false;
  }

  // Appends the text of the next script whose literal decodes to out; false
  // when there is none.
  bool nextText(std::string& out) {
    FlightPiece piece;
    while (next(piece)) {
      if (appendBody(piece.body, out)) return true;
    }
    return false;
  }

 private:
  std::string_view page_;
  size_t at_;
};

// ---- Finding the server object ----
//
// The anchor "server":{ is looked for in the pieces' raw text, so that the
// megabytes before the object are not decoded. In raw text whose every
// quote and backslash is escaped and whose escapes are two bytes each, the
// anchor stands exactly where \"server\":{ does. A plain literal is such
// text, and scanLiteral has noted whether it holds that; the other pieces
// are decoded and escaped again (rawForm).

// text as raw text: quotes and backslashes escaped, and control characters,
// which no anchor holds, as spaces.
std::string rawForm(std::string_view text) {
  std::string raw;
  for (const char c : text) {
    if (c == '"' || c == '\\') raw += '\\';
    raw += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return raw;
}

// Where kRawAnchor first stands in raw: the place of its brace, or npos.
// The search goes from brace to brace: the other characters of the anchor
// are everywhere in the page's escaped text.
size_t findRawAnchor(std::string_view raw) {
  for (size_t brace = raw.find('{'); brace != std::string_view::npos;
       brace = raw.find('{', brace + 1)) {
    if (brace + 1 >= kRawAnchor.size() &&
        raw.substr(brace + 1 - kRawAnchor.size(), kRawAnchor.size()) == kRawAnchor)
      return brace;
  }
  return std::string_view::npos;
}

// The last bytes of raw text, at least n of them, starting where a
// character starts (not at the second byte of an escape).
std::string_view rawTail(std::string_view raw, size_t n) {
  if (raw.size() <= n) return raw;
  size_t from = raw.size() - n;
  size_t backslashes = 0;
  while (backslashes < from && raw[from - 1 - backslashes] == '\\') ++backslashes;
  if (backslashes % 2 == 1) --from;  // raw[from] is escaped
  return raw.substr(from);
}

// Reads scripts up to the one where the first anchor of their joined text
// ends, and puts that script's text from the anchor's brace on in first.
// False when no anchor is found.
bool findObject(FlightScripts& scripts, std::string& first) {
  FlightPiece piece;
  std::string carry;  // the last bytes of the raw text before the piece
  std::string text, raw;
  for (;;) {
    if (!scripts.next(piece)) return false;
    text.clear();
    if (!piece.plain) {
      if (!appendBody(piece.body, text)) continue;  // not part of the joined text
      raw = rawForm(text);
    }
    const std::string_view pieceRaw = piece.plain ? piece.body : std::string_view(raw);
    // An anchor that begins in the carry ends in the piece's first bytes.
    const std::string edge = carry + std::string(pieceRaw.substr(0, kRawAnchor.size() - 1));
    if (findRawAnchor(edge) != std::string_view::npos ||
        (piece.plain ? piece.rawAnchor : findRawAnchor(raw) != std::string_view::npos))
      break;
    carry = rawTail(carry + std::string(rawTail(pieceRaw, kRawAnchor.size() - 1)),
                    kRawAnchor.size() - 1);
  }
  // The joined text from the carry to the piece's end: its first anchor is
  // the one found.
  first.clear();
  appendBody(carry, first);
  if (piece.plain)
    appendBody(piece.body, first);
  else
    first += text;
  const size_t anchor = first.find(kAnchor);
  if (anchor == std::string::npos) return false;  // cannot happen
  first.erase(0, anchor + kAnchor.size() - 1);
  return true;
}

// ---- Reading the server object ----

// The text as one stream: first, then the pieces next gives, each asked for
// once the parser has read the one before.
class PieceStream : public std::streambuf {
 public:
  PieceStream(std::string_view first, const NextPiece& next) : next_(next), piece_(first) {
    setg(piece_.data(), piece_.data(), piece_.data() + piece_.size());
  }

 protected:
  int_type underflow() override {
    while (next_(piece_)) {
      if (piece_.empty()) continue;
      setg(piece_.data(), piece_.data(), piece_.data() + piece_.size());
      return traits_type::to_int_type(piece_[0]);
    }
    return traits_type::eof();
  }

 private:
  const NextPiece& next_;
  std::string piece_;
};

// Builds the server object from the parser's events (nlohmann's SAX
// interface) as its DOM parser would, but for the object's members other
// than kServerMembers: those keep their name with null as the value, so the
// value is never built while the name still counts (read() refuses an
// object holding the stand-in name of an unreadable value).
class ServerObjectBuilder {
 public:
  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(Json::number_integer_t v) { return add(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return add(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return add(v); }
  bool string(std::string& v) { return add(std::move(v)); }
  bool binary(Json::binary_t& v) { return add(std::move(v)); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (skipped_ > 0) return true;
    key_ = std::move(k);
    if (open_.size() == 1 && !wanted(key_)) {
      (*open_.back())[key_] = nullptr;
      skipNext_ = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    error_ = e.what();
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  static bool wanted(std::string_view key) {
    return std::any_of(std::begin(kServerMembers), std::end(kServerMembers),
                       [&](std::string_view name) { return text::equalFold(key, name); });
  }

  // Whether the value that comes is passed over: it is inside one that is,
  // or it is one the object does not keep.
  bool passOver() {
    if (skipped_ > 0) return true;
    if (!skipNext_) return false;
    skipNext_ = false;
    return true;
  }

  Json& place(Json v) {
    if (open_.empty()) return root_ = std::move(v);
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return parent.back();
    }
    return parent[key_] = std::move(v);
  }

  bool add(Json v) {
    if (!passOver()) place(std::move(v));
    return true;
  }

  bool open(Json container) {
    if (passOver())
      ++skipped_;
    else
      open_.push_back(&place(std::move(container)));
    return true;
  }

  bool close() {
    if (skipped_ > 0)
      --skipped_;
    else
      open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;  // the objects and lists being filled, innermost last
  std::string key_;          // the name of the member whose value comes next
  bool skipNext_ = false;
  int skipped_ = 0;  // how deep the parser is inside a value passed over
  std::string error_;
};

}  // namespace

bool appendJSONString(std::string_view literal, std::string& out) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
  return appendBody(literal.substr(1, literal.size() - 2), out);
}

std::string joinFlightPieces(std::string_view page) {
  std::string joined;
  FlightScripts scripts(page);
  while (scripts.nextText(joined)) {
  }
  return joined;
}

Status readServerObject(std::string_view first, const NextPiece& next, ServerDoc& out) {
  PieceStream pieces(first, next);
  std::istream in(&pieces);
  ServerObjectBuilder builder;
  try {
    if (!Json::sax_parse(in, &builder, Json::input_format_t::json, /*strict=*/false))
      return fail(builder.error());
    read(builder.root(), out);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return Status::OK();
}

Result<ServerDoc> parseServerPage(std::string_view page) {
  FlightScripts scripts(page);
  std::string first;
  if (!findObject(scripts, first)) return fail("format halaman 5metrics berubah");
  auto nextPiece = [&](std::string& text) {
    text.clear();
    return scripts.nextText(text);
  };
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
