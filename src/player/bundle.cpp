#include "player/bundle.h"

#include <nlohmann/json.hpp>

#include "base/jsonread.h"
#include "player/text_rules.h"

namespace dalvo {
namespace {

using OJson = nlohmann::ordered_json;

// JSON text with <, >, & and the line and paragraph separators escaped inside
// strings, so the file is safe to paste into a web page.
std::string htmlSafe(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size());
  for (size_t i = 0; i < dumped.size(); ++i) {
    const char c = dumped[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
               (dumped[i + 2] == '\xA8' || dumped[i + 2] == '\xA9')) {
      out += dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

struct RawBundle {
  std::vector<Keybind> global;
  std::optional<std::vector<DalvoBind>> server;
};

void read(const json::Json& j, RawBundle& out) {
  if (!j.is_object()) throw json::DecodeError("expected an object");
  json::readField(j, "global", out.global);
  if (const json::Json* server = json::field(j, "server"); server && !server->is_null()) {
    out.server.emplace();
    json::read(*server, *out.server);
  }
}

}  // namespace

Result<std::string> encodeKeybindBundle(const std::vector<Keybind>& global,
                                        const std::vector<DalvoBind>& server,
                                        const std::string& exportedAt) {
  auto checked = validKeybinds(global);
  if (!checked) return fail(checked.error());
  OJson servers = OJson::array();
  for (const DalvoBind& b : server) {
    const BindTokens t = normaliseTokens(b.mapper, b.key);
    if (!player::validBindToken(t.mapper) || !player::validBindToken(t.key))
      return fail("keybind server " + player::quoted(b.command) + " tidak valid");
    servers.push_back(DalvoBind{b.resource, t.mapper, t.key, b.command});
  }
  OJson doc = OJson::object();
  doc["version"] = 1;
  doc["exportedAt"] = exportedAt;
  doc["global"] = OJson::array();
  for (const Keybind& b : *checked) doc["global"].push_back(b);
  if (!servers.empty()) doc["server"] = std::move(servers);
  return htmlSafe(json::dump(doc, 2));
}

Result<KeybindBundle> decodeKeybindBundle(std::string_view bytes) {
  RawBundle raw;
  if (!json::decode(bytes, raw)) return fail("file bukan JSON keybind yang valid");
  auto global = validKeybinds(raw.global);
  if (!global) return fail(global.error());
  KeybindBundle out{std::move(*global), std::nullopt};
  if (raw.server) {
    out.server.emplace();
    for (const DalvoBind& b : *raw.server) {
      const BindTokens t = normaliseTokens(b.mapper, b.key);
      if (!player::validBindToken(t.mapper))
        return fail("jenis input " + player::quoted(t.mapper) + " tidak valid");
      if (!player::validBindToken(t.key))
        return fail("tombol " + player::quoted(t.key) + " tidak valid");
      out.server->push_back({b.resource, t.mapper, t.key, b.command});
    }
  }
  return out;
}

}  // namespace dalvo
