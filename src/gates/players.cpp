/*
 * Asks a gate's game server for its player figures over HTTP and turns the answer into a
 * PlayerInfo. The host is checked before any request is made, and only a complete 200 body reaches
 * the parser. Failures come back as the Result's error, so a PlayerInfo returned from here has ok
 * set.
 */
#include "gates/players.h"

#include <cctype>

#include "base/http.h"
#include "base/jsonread.h"
#include "gates/gate_address.h"

namespace dalvo {

void to_json(nlohmann::ordered_json& j, const PlayerInfo& p) {
  j = {{"ok", p.ok}, {"players", p.players}, {"max", p.max}, {"name", p.name}};
  if (!p.error.empty()) j["error"] = p.error;
}

namespace {

struct DynamicDoc {
  int clients = 0;
  std::string maxClients;
  std::string hostname;
};

void read(const nlohmann::json& j, DynamicDoc& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "clients", out.clients);
  json::readField(j, "sv_maxclients", out.maxClients);
  json::readField(j, "hostname", out.hostname);
}

// Skips blanks, takes one optional sign and stops at the first non-digit: " 64 slots" gives 64,
// "abc" gives 0.
int leadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long long v = 0;
  bool any = false;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    any = true;
    v = v * 10 + (s[i] - '0');
    // Checked after each digit, so v cannot overflow however long the text is, and the result fits
    // an int.
    if (v > 1'000'000'000) return 0;  // no server has that many slots
  }
  if (!any) return 0;
  return static_cast<int>(neg ? -v : v);
}

}  // namespace

Result<PlayerInfo> parseDynamic(std::string_view body) {
  DynamicDoc doc;
  if (Status s = json::decode(body, doc); !s) return fail(s.error());
  PlayerInfo p;
  p.ok = true;
  p.players = doc.clients;
  p.max = leadingInt(doc.maxClients);
  p.name = doc.hostname;
  return p;
}

Result<PlayerInfo> fetchDynamic(const Gate& gate, std::chrono::milliseconds timeout) {
  if (std::string why = hostProblem(gate.host); !why.empty()) return fail(why);
  http::Request req;
  req.url = "http://" + hostPort(gate.host, gamePort(gate)) + "/dynamic.json";
  req.timeout = timeout;
  req.maxBody = 1u << 20;
  auto res = http::fetch(req);
  if (!res) return fail(res.error());
  if (res->status != 200) return fail("HTTP " + std::to_string(res->status));
  if (res->truncated) return fail("dynamic.json terlalu besar");
  return parseDynamic(res->body);
}

}  // namespace dalvo
