#include "shell/host_script.h"

#include <nlohmann/json.hpp>

#include "base/textutil.h"
#include "core/hosts.h"

namespace dalvo {
namespace {

// %TOKEN% and %OPS% are JSON literals. A call waits (at most 2 s) for the
// event stream to be open, so no event emitted after the page's first call
// can be missed.
constexpr char kBrowserHost[] = R"JS((() => {
  const token = %TOKEN%;
  const ops = %OPS%;
  const listeners = new Map();
  const events = new EventSource('/api/events?token=' + encodeURIComponent(token));
  let opened;
  const ready = new Promise((resolve) => { opened = resolve; setTimeout(resolve, 2000); });
  events.addEventListener('open', () => opened());
  function on(name, handler) {
    if (!listeners.has(name)) {
      listeners.set(name, []);
      events.addEventListener(name, (ev) => {
        let data;
        try { data = JSON.parse(ev.data); } catch { return; }
        for (const h of listeners.get(name)) h(data);
      });
    }
    listeners.get(name).push(handler);
  }
  async function call(name, args) {
    await ready;
    const res = await fetch('/api/call/' + name, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Dalvo-Token': token },
      body: JSON.stringify(args),
    });
    let body;
    try { body = await res.json(); } catch { throw 'HTTP ' + res.status; }
    if (!res.ok || 'error' in body) throw String(body.error ?? ('HTTP ' + res.status));
    return body.result;
  }
  const App = {};
  for (const op of ops) App[op] = (...args) => call(op, args);
  window.dalvoHost = Object.freeze({ kind: 'browser', repoPage: %REPO%, App: Object.freeze(App), on, ready });
})();
)JS";

void replaceAll(std::string& s, std::string_view from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::string browserHostScript(const std::string& token, const std::vector<std::string>& ops) {
  std::string script = kBrowserHost;
  replaceAll(script, "%TOKEN%", nlohmann::json(token).dump());
  replaceAll(script, "%OPS%", nlohmann::json(ops).dump());
  replaceAll(script, "%REPO%", nlohmann::json(hosts::kRepoPage).dump());
  return script;
}

std::string injectScript(std::string_view html, const std::string& script,
                         const std::string& baseHref) {
  std::string tag = baseHref.empty() ? std::string() : "<base href=\"" + baseHref + "\">";
  tag += "<script>" + script + "</script>";
  std::string lower = text::toLower(html);
  size_t head = lower.find("<head>");
  std::string out(html);
  if (head == std::string::npos) return tag + out;
  out.insert(head + 6, tag);
  return out;
}

}  // namespace dalvo
