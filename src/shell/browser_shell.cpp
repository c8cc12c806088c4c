// The loopback browser shell: the page and the bridge over HTTP on
// 127.0.0.1, guarded by a per-run random token and by Host/Origin checks so
// that neither other local users' pages nor DNS-rebinding sites can drive it.
// With a window (Edge's app window on Windows) the address is not printed:
// the window gets a one-time launch code instead of the token, because a
// program's command line can be read by every user of the machine.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/bridge.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "shell/assets.h"
#include "shell/dialogs.h"
#include "shell/event_hub.h"
#include "shell/guarded_server.h"
#include "shell/host_script.h"
#include "shell/page_window.h"
#include "shell/shell.h"

namespace dalvo {
namespace {

using OJson = nlohmann::ordered_json;

constexpr size_t kMaxCallBody = 1 << 20;  // arguments of one call
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);

std::string randomToken() {
  auto token = platform::randomHex(32);
  if (!token) throw std::runtime_error("no random bytes for the token");
  return *token;
}

// Compares every byte whatever the first difference, so the time taken tells
// nothing of how much of a guess was right.
bool sameSecret(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff = diff | (given[i] ^ token[i]);
  return diff == 0;
}

void sendJson(httplib::Response& res, int status, const OJson& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, OJson::error_handler_t::replace), "application/json");
}

class BrowserShell final : public Shell, public Host {
 public:
  // The page's status overlay must not miss the first verdict if the
  // check is faster than the page's event stream.
  BrowserShell(std::ostream* out, std::unique_ptr<PageWindow> window)
      : out_(out), window_(std::move(window)), events_({"launcher:status"}) {
    dialogs_ = makeScriptedDialogs();
    if (!dialogs_) dialogs_ = makeUnavailableDialogs();
  }

  Status run(App& app, const Bridge& bridge) override {
    token_ = randomToken();
    hostScript_ = browserHostScript(token_, bridge.names());
    server_.set_payload_max_length(kMaxCallBody);
    routes(bridge);

    port_ = server_.bindToAnyPort("127.0.0.1");
    if (port_ <= 0) return fail("browser shell: cannot listen on 127.0.0.1");
    std::atomic<bool> listenEnded = false;
    std::thread listener([this, &listenEnded] {
      server_.listen_after_bind();
      listenEnded = true;
    });
    // Whatever happens below, the server stops and its thread is joined.
    struct StopOnExit {
      BrowserShell& shell;
      std::thread& thread;
      ~StopOnExit() {
        shell.events_.close();
        // Idle and slow connections and event streams end now; calls under
        // way answer first.
        shell.server_.closeConnections();
        shell.server_.stop();
        if (thread.joinable()) thread.join();
      }
    } stopOnExit{*this, listener};
    // The socket already listens once bound; wait for the accept loop too.
    while (!server_.is_running()) {
      if (listenEnded) return fail("browser shell: cannot accept connections");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
    if (window_) {
      clock_ = &app.clock();
      auto code = platform::randomHex(32);
      if (!code) return fail("browser shell: no random bytes for the launch code");
      {
        std::lock_guard lock(launchMu_);
        launchCode_ = *code;
        launchIssued_ = clock_->steadyNow();
      }
      if (Status st = window_->open(origin + "/launch?code=" + *code, [this] { quit(); }); !st.ok())
        return st;
      platform::setPresentHandler([this] { window_->present(); });
    } else {
      const std::string line = "DALVO_UI_URL=" + origin + "/?token=" + token_;
      *out_ << line << std::endl;
      // Also for tools that cannot read our output, such as after a
      // self-update, whose restart has its output on /dev/null.
      if (std::string file = platform::env("DALVO_UI_URL_FILE"); !file.empty())
        (void)platform::replaceFile(file, line + "\n", 0600);
    }
    app.startup(*this);

    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return quit_; });
    }
    app.shutdown();
    if (window_) {
      platform::setPresentHandler(nullptr);
      window_->close();
    }
    return Status::OK();
  }

  void requestQuit() override { quit(); }

  // ---- Host ----
  void emit(const std::string& event, const OJson& payload) override {
    events_.publish(event, payload.dump(-1, ' ', false, OJson::error_handler_t::replace));
  }
  void minimise() override {
    if (window_) window_->minimise();
  }
  void quit() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
  }
  void setSize(int width, int height) override {
    if (window_ && width > 0 && height > 0) window_->setSize(width, height);
  }
  Dialogs& dialogs() override { return *dialogs_; }

 private:
  bool trustedPeer(const httplib::Request& req) const {
    const std::string p = std::to_string(port_);
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
    if (!req.has_header("Origin")) return true;
    const std::string origin = req.get_header_value("Origin");
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
  }

  void routes(const Bridge& bridge) {
    // Runs before a request's body is read: a caller without the token never
    // gets to make us read (or hold) anything.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      const bool callWithoutToken = req.path.rfind("/api/call/", 0) == 0 &&
                                    !sameSecret(req.get_header_value("X-Dalvo-Token"), token_);
      if (trustedPeer(req) && !callWithoutToken) return httplib::Server::HandlerResponse::Unhandled;
      GuardedServer::closeAfterAnswer();  // whatever body it has stays unread
      sendJson(res, 403, {{"error", "forbidden"}});
      return httplib::Server::HandlerResponse::Handled;
    });

    server_.Post(R"(/api/call/([A-Za-z0-9_]+))",
                 [this, &bridge](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& content) {
                   // The limit holds while the body arrives, however it is
                   // framed (length, chunks, compressed, until the end).
                   std::string body;
                   bool tooLarge = false;
                   const bool read = content([&](const char* data, size_t n) {
                     if (n > kMaxCallBody - body.size()) {
                       tooLarge = true;
                       return false;
                     }
                     body.append(data, n);
                     return true;
                   });
                   if (!read) {
                     GuardedServer::closeAfterAnswer();
                     if (tooLarge || res.status == 413 || GuardedServer::overBudget())
                       return sendJson(res, 413, {{"error", "body too large"}});
                     return sendJson(res, 400, {{"error", "body not read"}});
                   }
                   GuardedServer::requestRead();
                   json::Json args;
                   try {
                     args = json::Json::parse(body);
                   } catch (const std::exception&) {
                     return sendJson(res, 400, {{"error", "body is not JSON"}});
                   }
                   Bridge::Answer a = bridge.call(req.matches[1], args);
                   switch (a.outcome) {
                     case Bridge::Outcome::kOk:
                       return sendJson(res, 200, {{"result", a.value}});
                     case Bridge::Outcome::kFailed:
                       return sendJson(res, 200, {{"error", a.value}});
                     case Bridge::Outcome::kNotFound:
                       return sendJson(res, 404, {{"error", a.value}});
                     case Bridge::Outcome::kBadArgs:
                       return sendJson(res, 400, {{"error", a.value}});
                   }
                 });

    server_.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
      if (!sameSecret(req.get_param_value("token"), token_))
        return sendJson(res, 403, {{"error", "forbidden"}});
      // Subscribe before answering, so every event after the stream opens arrives.
      auto sub = events_.subscribe();
      if (!GuardedServer::streaming([this, sub] { events_.unsubscribe(sub); })) return;
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [sub](size_t, httplib::DataSink& sink) {
            auto frame = sub->next(kKeepAliveEvery);
            if (sub->closed() && !frame) return false;
            const std::string bytes = frame ? *frame : std::string(": keep-alive\n\n");
            return sink.write(bytes.data(), bytes.size());
          },
          [this, sub](bool) { events_.unsubscribe(sub); });
    });

    // The window's one-time launch address: traded once, and only while
    // fresh, for the tokened page. A second use finds the code spent.
    server_.Get("/launch", [this](const httplib::Request& req, httplib::Response& res) {
      if (!tradeLaunchCode(req.get_param_value("code")))
        return sendJson(res, 403, {{"error", "forbidden"}});
      res.set_header("Cache-Control", "no-store");
      res.set_header("Referrer-Policy", "no-referrer");
      res.set_redirect("/?token=" + token_, 303);
    });

    // The page at /?token=TOKEN; its files under /app/TOKEN/, which the page
    // reaches through a <base> element. The token travels in the path rather
    // than in a cookie, which the browser would also send to every other
    // service on 127.0.0.1, whatever its port.
    server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      if (!sameSecret(req.get_param_value("token"), token_))
        return sendJson(res, 403, {{"error", "forbidden"}});
      serveAsset(res, "index.html");
    });
    server_.Get(R"(/app/([0-9a-f]+)/(.*))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  if (!sameSecret(req.matches[1], token_))
                    return sendJson(res, 403, {{"error", "forbidden"}});
                  std::string path = req.matches[2];
                  serveAsset(res, path.empty() ? "index.html" : path);
                });
    server_.Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
      sendJson(res, 403, {{"error", "forbidden"}});
    });
  }

  bool tradeLaunchCode(const std::string& given) {
    std::lock_guard lock(launchMu_);
    if (launchCode_.empty() || !sameSecret(given, launchCode_)) return false;
    launchCode_.clear();  // spent, whether or not it was still fresh
    return clock_->steadyNow() - launchIssued_ <= kLaunchCodeLife;
  }

  void serveAsset(httplib::Response& res, const std::string& path) {
    const Asset* asset = findAsset(path);
    if (!asset) return sendJson(res, 404, {{"error", "not found"}});
    res.set_header("Cache-Control", "no-store");
    if (path == "index.html") {
      res.set_content(injectScript(asset->bytes, hostScript_, "/app/" + token_ + "/"),
                      std::string(asset->mime));
      return;
    }
    // Straight from the executable's image, without a copy per request.
    std::string_view bytes = asset->bytes;
    res.set_content_provider(bytes.size(), std::string(asset->mime),
                             [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes.data() + offset, length);
                             });
  }

  std::ostream* out_;  // the address line's reader; unused with a window
  std::unique_ptr<PageWindow> window_;
  GuardedServer server_;
  EventHub events_;
  std::unique_ptr<Dialogs> dialogs_;
  std::string token_;
  std::string hostScript_;
  int port_ = 0;

  std::mutex launchMu_;
  std::string launchCode_;  // empty: none to trade
  std::chrono::steady_clock::time_point launchIssued_;
  Clock* clock_ = nullptr;

  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
};

}  // namespace

std::unique_ptr<Shell> makeBrowserShell(std::ostream& out) {
  return std::make_unique<BrowserShell>(&out, nullptr);
}

std::unique_ptr<Shell> makeWindowedBrowserShell(std::unique_ptr<PageWindow> window) {
  return std::make_unique<BrowserShell>(nullptr, std::move(window));
}

}  // namespace dalvo
