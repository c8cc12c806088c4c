#include "demo/control_page.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "demo/launcher_setup.h"
#include "platform/crypto.h"

namespace dalvo::demo {
namespace {

std::string randomToken() {
  auto token = platform::randomHex(16);
  if (!token) throw std::runtime_error("no random bytes for the token");
  return *token;
}

// Everything the launcher reports is inserted as text, never as markup.
constexpr char kPage[] = R"(<!doctype html>
<html lang="id"><head><meta charset="utf-8"><title>Dalvo Launcher — Demo</title>
<style>
body{font-family:system-ui,sans-serif;background:#0f1115;color:#e6e6e6;margin:2rem;max-width:46rem}
h1{font-size:1.3rem}h2{font-size:1rem;margin-top:1.6rem;color:#9aa4b2}
button{background:#1c2029;color:#e6e6e6;border:1px solid #333a46;border-radius:6px;padding:.4rem .8rem;margin:.2rem;cursor:pointer}
button.on{background:#2563eb;border-color:#2563eb}
code,pre{background:#1c2029;padding:.2rem .4rem;border-radius:4px}pre{padding:.6rem;white-space:pre-wrap}
li{margin:.2rem 0}
</style></head><body>
<h1>Dalvo Launcher — panel demo</h1>
<p>Semua layanan di bawah berjalan di 127.0.0.1. Tidak ada yang dikirim keluar dari komputer ini.</p>
<h2>Status launcher (verdict)</h2><div id="verdicts"></div>
<h2>Pemain per gate</h2><ul id="players"></ul>
<h2>Discord Rich Presence</h2><pre id="presence">-</pre>
<h2>Link yang dibuka launcher</h2><ul id="links"></ul>
<script>
const token = new URLSearchParams(location.search).get('token');
const q = (p) => p + (p.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token);
function item(text) { const li = document.createElement('li'); li.textContent = text; return li; }
async function refresh() {
  const s = await (await fetch(q('/state'))).json();
  const box = document.getElementById('verdicts');
  box.replaceChildren(...s.verdicts.map((v) => {
    const b = document.createElement('button');
    b.textContent = v;
    b.dataset.verdict = v;
    if (v === s.verdict) b.className = 'on';
    b.onclick = async () => { await fetch(q('/verdict?value=' + encodeURIComponent(v)), { method: 'POST' }); refresh(); };
    return b;
  }));
  document.getElementById('players').replaceChildren(...Object.entries(s.players).map(([g, n]) => item(g + ': ' + n)));
  document.getElementById('presence').textContent = s.presence ? JSON.stringify(s.presence, null, 2) : '-';
  document.getElementById('links').replaceChildren(...s.links.map(item));
}
refresh();
setInterval(refresh, 2000);
</script></body></html>)";

}  // namespace

ControlPage::ControlPage(DemoState& state) : state_(state), token_(randomToken()) {}

bool ControlPage::allowed(const httplib::Request& req) const {
  return req.has_param("token") && req.get_param_value("token") == token_;
}

Status ControlPage::start() {
  server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req)) {
      res.status = 403;
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(kPage, "text/html; charset=utf-8");
  });
  server_.Get("/state", [this](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req)) {
      res.status = 403;
      return;
    }
    const nlohmann::json body = {{"verdict", state_.verdict()},
                                 {"verdicts", DemoState::verdicts()},
                                 {"players", state_.players()},
                                 {"presence", state_.presence()},
                                 {"links", recordedLinks(state_.folder())}};
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
  });
  server_.Post("/verdict", [this](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req)) {
      res.status = 403;
      return;
    }
    Status s = state_.setVerdict(req.get_param_value("value"));
    res.status = s.ok() ? 204 : 400;
    if (!s.ok()) res.set_content(s.error(), "text/plain");
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return fail("control page: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Status::OK();
}

std::string ControlPage::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

ControlPage::~ControlPage() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace dalvo::demo
