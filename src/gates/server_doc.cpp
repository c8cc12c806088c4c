#include "gates/server_doc.h"

#include <re2/re2.h>

#include <istream>
#include <nlohmann/json.hpp>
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

// The whole flight script; group 1 of the documented form is the text between
// the fixed prefix and suffix, so matching without a capture keeps the
// search on RE2's fast path.
const RE2& reFlight() {
  static const RE2 re(R"((?s)self\.__next_f\.push\(\[1,"(?:[^"\\]|\\.)*"\]\))");
  return re;
}

// Reads from a piece of memory without copying it.
class ViewBuf : public std::streambuf {
 public:
  explicit ViewBuf(std::string_view s) {
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }
};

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

}  // namespace

// The pages are megabytes of escaped text: plain runs are copied whole and
// only the escapes are decoded, which a general JSON parser does a byte at
// a time.
bool appendJSONString(std::string_view literal, std::string& out) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  const size_t mark = out.size();
  size_t i = 0;
  while (i < body.size()) {
    size_t run = i;
    while (run < body.size() && body[run] != '\\' &&
           static_cast<unsigned char>(body[run]) >= 0x20 && body[run] != '"')
      ++run;
    out.append(body.data() + i, run - i);
    i = run;
    if (i == body.size()) break;
    if (body[i] != '\\' || i + 1 == body.size()) {
      out.resize(mark);  // a control character or a bare quote
      return false;
    }
    const char e = body[i + 1];
    i += 2;
    switch (e) {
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
        uint32_t cp;
        if (!hex4(body, i, cp)) break;
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          out.resize(mark);
          return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo;
          if (i + 6 > body.size() || body[i] != '\\' || body[i + 1] != 'u' ||
              !hex4(body, i + 2, lo) || lo < 0xDC00 || lo > 0xDFFF) {
            out.resize(mark);
            return false;
          }
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        text::appendUtf8(out, cp);
        continue;
      }
      default:
        out.resize(mark);
        return false;
    }
    if (e == 'u') {  // \u without four hex digits
      out.resize(mark);
      return false;
    }
  }
  return true;
}

std::string joinFlightPieces(std::string_view page) {
  std::string joined;
  const re2::StringPiece input(page.data(), page.size());
  re2::StringPiece match;
  const RE2& re = reFlight();
  // Each script starts with the fixed prefix: find it, then match the
  // expression anchored there, so the engine only ever reads one piece.
  for (size_t pos = page.find(kFlightPrefix); pos != std::string_view::npos;
       pos = page.find(kFlightPrefix, pos)) {
    if (!re.Match(input, pos, page.size(), RE2::ANCHOR_START, &match, 1)) {
      ++pos;
      continue;
    }
    std::string_view literal(match.data() + kFlightPrefix.size(),
                             match.size() - kFlightPrefix.size() - kFlightSuffix.size());
    // A piece that is not a valid string literal is left out.
    appendJSONString(literal, joined);
    pos += match.size();
  }
  return joined;
}

Result<ServerDoc> parseServerPage(std::string_view page) {
  const std::string joined = joinFlightPieces(page);
  const size_t at = joined.find(kAnchor);
  if (at == std::string::npos) return fail("format halaman 5metrics berubah");
  ViewBuf buf(std::string_view(joined).substr(at + kAnchor.size() - 1));
  std::istream in(&buf);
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
