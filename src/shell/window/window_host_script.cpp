/*
 * Generates the JavaScript that gives the page its host object and decodes the JSON text that
 * object posts back. Each App call gets an id in the page; parseMessage() recovers it, and
 * settleScript() must carry the same id back to settle that promise. Pending promises and event
 * listeners live only in the page, so nothing is remembered here between calls.
 */
#include "shell/window/window_host_script.h"

#include "core/hosts.h"

namespace dalvo::window_script {
namespace {

using OJson = nlohmann::ordered_json;

// The settle and deliver functions sit on a frozen, non-writable property so
// that page code cannot swap them out from under the shell's answers.
constexpr char kInternal[] = "__dalvoWindowHost";

// Opens the function that kBody closes. The early return keeps a repeated injection from replacing
// an object that may still have calls pending.
constexpr char kPrologue[] = R"JS((() => {
  if (window.dalvoHost) return;
)JS";

// Relies on the constants hostScript() declares just before it. settle() removes the entry first,
// so an unknown or repeated id is ignored; deliver() catches per listener, so one that throws does
// not stop the rest.
constexpr char kBody[] = R"JS(
  const channel = window.webkit.messageHandlers[handler];
  const post = (message) => channel.postMessage(JSON.stringify(message));
  const pending = new Map();
  const listeners = new Map();
  let lastId = 0;
  function call(op, args) {
    return new Promise((resolve, reject) => {
      const id = ++lastId;
      pending.set(id, { resolve, reject });
      try {
        post({ id, op, args });
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }
  function settle(id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value);
    else p.reject(String(value));
  }
  function deliver(name, payload) {
    for (const h of listeners.get(name) ?? []) {
      try { h(payload); } catch (e) { console.error(e); }
    }
  }
  function on(name, handler) {
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
  }
  const App = {};
  for (const op of ops) App[op] = (...args) => call(op, args);
  Object.defineProperty(window, internal, { value: Object.freeze({ settle, deliver }) });
  window.dalvoHost = Object.freeze({
    kind: 'window',
    repoPage,
    App: Object.freeze(App),
    on,
    ready: Promise.resolve(),
    pageReady: () => post({ signal: 'ready' }),
    beginDrag: () => post({ signal: 'drag' }),
  });
})();
)JS";

// JSON as a JavaScript expression: ASCII only, so no line or paragraph
// separator can end up raw in the evaluated source.
std::string literal(const OJson& v) {
  // Invalid UTF-8 becomes U+FFFD instead of making dump() throw.
  return v.dump(-1, ' ', true, OJson::error_handler_t::replace);
}

}  // namespace

std::string hostScript(const std::vector<std::string>& ops) {
  std::string s = kPrologue;
  s += "  const handler = " + literal(kHandler) + ";\n";
  s += "  const internal = " + literal(kInternal) + ";\n";
  s += "  const repoPage = " + literal(hosts::kRepoPage) + ";\n";
  s += "  const ops = " + literal(ops) + ";";
  s += kBody;
  return s;
}

Result<Message> parseMessage(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which the object check rejects
  // too.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return fail("host message is not a JSON object");
  Message m;
  // A signal takes precedence: any id or op beside it is ignored.
  if (auto signal = j.find("signal"); signal != j.end()) {
    if (*signal == "ready")
      m.kind = Message::Kind::kPageReady;
    else if (*signal == "drag")
      m.kind = Message::Kind::kBeginDrag;
    else
      return fail("host message has an unknown signal");
    return m;
  }
  auto id = j.find("id");
  auto op = j.find("op");
  // Ids such as -1, 1.5 or "1" fail here, before get() converts them.
  if (id == j.end() || !id->is_number_unsigned() || op == j.end() || !op->is_string())
    return fail("host message lacks its id or operation");
  m.id = id->get<std::uint64_t>();
  m.op = op->get<std::string>();
  // Missing args leave the field null rather than failing the message.
  if (auto args = j.find("args"); args != j.end()) m.args = *args;
  return m;
}

// For id 7, ok true and a null value this gives window.__dalvoWindowHost.settle(7,true,null);
std::string settleScript(std::uint64_t id, bool ok, const OJson& value) {
  return "window." + std::string(kInternal) + ".settle(" + std::to_string(id) + "," +
         (ok ? "true" : "false") + "," + literal(value) + ");";
}

std::string deliverScript(const std::string& event, const OJson& payload) {
  return "window." + std::string(kInternal) + ".deliver(" + literal(event) + "," +
         literal(payload) + ");";
}

}  // namespace dalvo::window_script
