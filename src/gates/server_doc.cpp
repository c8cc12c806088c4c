#include "gates/server_doc.h"

#include <re2/re2.h>

#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "base/http.h"
#include "base/jsonread.h"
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

}  // namespace

std::string joinFlightPieces(std::string_view page) {
  std::string joined;
  re2::StringPiece input(page.data(), page.size());
  re2::StringPiece match;
  const RE2& re = reFlight();
  size_t pos = 0;
  while (pos <= page.size() && re.Match(input, pos, page.size(), RE2::UNANCHORED, &match, 1)) {
    std::string_view literal(match.data() + kFlightPrefix.size(),
                             match.size() - kFlightPrefix.size() - kFlightSuffix.size());
    try {
      const auto v = nlohmann::json::parse(literal.begin(), literal.end());
      joined += v.get_ref<const std::string&>();
    } catch (const std::exception&) {
      // Not a valid string literal: this piece is left out.
    }
    pos = static_cast<size_t>(match.data() - page.data()) + match.size();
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
