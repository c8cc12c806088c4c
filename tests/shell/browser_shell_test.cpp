// The real launcher in browser mode, driven over HTTP as the page and outside
// tools drive it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "shell/raw_client.h"
#include "support/host.h"
#include "support/launcher.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::Launcher;
using testing::RawClient;

// A request head with the token and a Host the launcher accepts.
std::string head(Launcher& l, const std::string& requestLine, const std::string& more,
                 bool token = true) {
  return requestLine + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(l.port()) + "\r\n" +
         (token ? "X-Dalvo-Token: " + l.token() + "\r\n" : "") + more + "\r\n";
}

// 64 MiB of spaces after "[]", gzip-compressed.
std::string gzipBomb() {
  std::string plain = "[]" + std::string(64 << 20, ' ');
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);  // gzip
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One run after the other: on Windows a second launcher in the session
// would only hand over to the first.
TEST(BrowserShell, PrintsItsAddressWithALongRandomToken) {
  std::string first;
  {
    Launcher a;
    EXPECT_EQ(a.url().rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_GE(a.token().size(), 32u);  // at least 128 bits in hex
    first = a.token();
  }
  Launcher b;
  EXPECT_NE(first, b.token());
}

TEST(BrowserShell, ThePageNeedsTheToken) {
  Launcher l;
  auto c = l.client();
  const std::string app = "/app/" + l.token() + "/";
  const std::string wrong(l.token().size(), '0');
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"/", 403},
      {"/?token=" + wrong, 403},
      {"/?token=" + l.token().substr(1), 403},
      {"/index.html", 403},
      {"/js/core.js", 403},
      {"/app/" + wrong + "/js/core.js", 403},
      {app + "js/core.js", 200},
      {app + "banner.gif", 200},
      {app + "nothing.js", 404},
      {"/api/events", 403},
  };
  for (const auto& tc : cases) {
    auto res = c.Get(tc.path.c_str());
    ASSERT_TRUE(res) << tc.path;
    EXPECT_EQ(res->status, tc.status) << tc.path;
  }
  auto gif = c.Get((app + "banner.gif").c_str());
  EXPECT_EQ(gif->get_header_value("Content-Type"), "image/gif");

  auto page = c.Get(("/?token=" + l.token()).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<base href=\"" + app + "\">"), std::string::npos);
  EXPECT_NE(page->body.find("window.dalvoHost"), std::string::npos);
  EXPECT_FALSE(page->has_header("Set-Cookie"));  // a cookie would reach every port of 127.0.0.1
}

TEST(BrowserShell, ACallWithoutTheTokenIsRefusedBeforeItsBodyIsRead) {
  Launcher l;
  RawClient c(l.port());
  // The head alone: a refusal that waited for the body would never come.
  ASSERT_TRUE(c.send(head(l, "POST /api/call/GetConfig", "Content-Length: 67108864\r\n", false)));
  EXPECT_EQ(c.readToEnd().rfind("HTTP/1.1 403", 0), 0u);
  EXPECT_EQ(l.result("GetConfig")["gates"].size(), 3u);  // and the launcher serves on
}

// Peak memory while refusing such bodies is measured by bench/body_limit_bench.
TEST(BrowserShell, ABodyOverTheLimitIsRefusedHoweverItIsFramed) {
  Launcher l;
  const std::string block = "[]" + std::string(65534, ' ');  // valid JSON as long as it lasts
  const std::string bomb = gzipBomb();
  auto chunk = [&] {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", block.size());
    return size + block + "\r\n";
  };
  struct Case {
    const char* name;
    std::string headers;
    std::function<std::string()> piece;
    int pieces;
    std::string status = "413";
  } cases[] = {
      {"length", "Content-Length: 104857600\r\n", [&] { return block; }, 1600},
      {"chunked", "Transfer-Encoding: chunked\r\n", chunk, 1600},
      {"until the end", "", [&] { return block; }, 1600},
      // The Windows build's HTTP server has no decompressor: a compressed
      // body is refused unread.
      {"gzip", "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n",
       [&] { return bomb; }, 1, testing::kWindowsBuild ? "400" : "413"},
  };
  for (const auto& tc : cases) {
    RawClient c(l.port());
    ASSERT_TRUE(c.send(head(l, "POST /api/call/GetConfig", tc.headers)));
    // Sends on while the launcher reads; it stops taking bytes once it refuses.
    std::thread sender([&] {
      for (int i = 0; i < tc.pieces && c.send(tc.piece()); ++i) {
      }
      c.endSending();
    });
    const std::string answer = c.readToEnd();
    sender.join();
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + tc.status, 0), 0u)
        << tc.name << ": " << answer.substr(0, 200);
  }
  EXPECT_EQ(l.result("GetConfig")["gates"].size(), 3u);
}

TEST(BrowserShell, RefusesOtherHostsAndOrigins) {
  Launcher l;
  const std::string port = std::to_string(l.port());
  struct Case {
    httplib::Headers headers;
    int status;
  } cases[] = {
      {{{"Host", "evil.example:" + port}}, 403},  // DNS rebinding
      {{{"Host", "127.0.0.1:" + port}}, 200},
      {{{"Host", "localhost:" + port}}, 200},
      {{{"Host", "127.0.0.1"}}, 403},
      {{{"Origin", "http://evil.example"}}, 403},  // another site's page
      {{{"Origin", "http://localhost:" + port}}, 200},
      {{{"Origin", "null"}}, 403},
  };
  for (const auto& tc : cases) {
    httplib::Headers h = tc.headers;
    h.emplace("X-Dalvo-Token", l.token());
    auto c = l.client();
    auto res = c.Post("/api/call/GetStatus", h, "[]", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, tc.status) << h.begin()->first << ": " << h.begin()->second;
  }
}

TEST(BrowserShell, CallsAnswerWithResultsAndStatusCodes) {
  Launcher l;
  nlohmann::json cfg = l.result("GetConfig");
  ASSERT_EQ(cfg["gates"].size(), 3u);
  EXPECT_EQ(cfg["gates"][0]["id"], "main");

  nlohmann::json saved = l.result("SaveUIPrefs", {"Crimson", true, false});
  EXPECT_EQ(saved["theme"], "blue");
  EXPECT_EQ(saved["autoMin"], false);

  struct Case {
    std::string op, body;
    int status;
  } cases[] = {
      {"SaveUIPrefs", R"(["blue", true])", 400},         // too few
      {"SaveUIPrefs", R"(["blue", "yes", true])", 400},  // wrong type
      {"SetHeight", R"([705.5])", 400},
      {"GetConfig", R"({"a":1})", 400},  // not an array
      {"GetConfig", R"([)", 400},        // not JSON
      {"NoSuchOperation", "[]", 404},
  };
  for (const auto& tc : cases) {
    auto c = l.client();
    auto res = c.Post(("/api/call/" + tc.op).c_str(), {{"X-Dalvo-Token", l.token()}}, tc.body,
                      "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, tc.status) << tc.op << " " << tc.body;
    EXPECT_TRUE(nlohmann::json::parse(res->body).contains("error"));
  }
  auto c = l.client();
  auto res = c.Post("/api/call/GetConfig", "[]", "application/json");  // no token
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
}

TEST(BrowserShell, EventsArriveOnTheStream) {
  Launcher l;
  std::string received;
  std::mutex mu;
  std::condition_variable cv;
  httplib::Client stream("127.0.0.1", l.port());
  std::atomic<bool> stop = false;
  std::thread reader([&] {
    stream.Get(("/api/events?token=" + l.token()).c_str(), [&](const char* data, size_t n) {
      std::lock_guard lock(mu);
      received.append(data, n);
      cv.notify_all();
      return !stop.load();
    });
  });
  auto countEvents = [&] {
    size_t n = 0;
    for (size_t at = 0;
         (at = received.find("event: launcher:status\ndata: {", at)) != std::string::npos; ++at)
      ++n;
    return n;
  };
  {
    // The first check's verdict arrives even if it was made before the stream opened.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return countEvents() >= 1; }))
        << received;
    size_t at = received.find("data: ");
    auto payload = nlohmann::json::parse(received.substr(at + 6, received.find('\n', at) - at - 6));
    EXPECT_EQ(payload["state"], "ok");
    EXPECT_FALSE(payload.contains("sha256"));
  }
  l.result("CheckStatus");  // every check is emitted, changed or not
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return countEvents() >= 2; }))
        << received;
  }
  stop = true;
  l.result("Quit");
  reader.join();
}

TEST(BrowserShell, QuitAndSigtermEndThroughTheNormalShutdown) {
  for (bool bySignal : {false, true}) {
    Launcher l;
    const fs::path webview = fs::path(l.dataDir()) / "webview";
    fs::create_directories(webview / "Local Storage");
    l.result("SaveUIPrefs", {"emerald", false, true});
    const fs::path config = fs::path(l.dataDir()) / "config.json";
    const auto before = fs::last_write_time(config);
    if (bySignal) {
      l.process().signal(SIGTERM);
    } else {
      l.result("Quit");
    }
    // A generous wait: a sanitizer build on a loaded machine shuts down slowly.
    EXPECT_EQ(l.process().wait(std::chrono::seconds(30)), 0) << (bySignal ? "SIGTERM" : "Quit");
    EXPECT_FALSE(fs::exists(webview));
    EXPECT_EQ(fs::last_write_time(config), before);
  }
}

TEST(BrowserShell, SlowClientsAndManyStreamsNeitherStarveCallsNorHoldUpQuit) {
  Launcher l;
  // Heads that never end, from a process without the token, and event
  // streams far beyond what a page opens.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 40; ++i) {
    held.push_back(std::make_unique<RawClient>(l.port()));
    held.back()->send(
        "POST /api/call/Quit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(l.port()) + "\r\n");
  }
  for (int i = 0; i < 200; ++i) {
    held.push_back(std::make_unique<RawClient>(l.port()));
    held.back()->send(head(l, "GET /api/events?token=" + l.token(), ""));
  }
  for (int i = 0; i < 20; ++i) {
    auto c = l.client();
    c.set_read_timeout(20, 0);
    auto res =
        c.Post("/api/call/GetConfig", {{"X-Dalvo-Token", l.token()}}, "[]", "application/json");
    ASSERT_TRUE(res) << "call " << i << ": " << res.error();
    EXPECT_EQ(res->status, 200);
  }
  // One more slow head, the kind that used to hold the shutdown up.
  RawClient slow(l.port());
  slow.send("GET / HTTP/1.1\r\n");
  l.result("Quit");
  EXPECT_EQ(l.process().wait(std::chrono::seconds(20)), 0);
}

TEST(BrowserShell, ASecondStartEndsWithoutServing) {
  testing::TempDir dir;
  testing::TlsHost status;
  status.server().Get("/launcher.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"launcher":{}})", "application/json");
  });
  status.start();
  auto env = testing::launcherEnv((dir / "home").string(), (dir / "run").string(),
                                  status.url("/launcher.json"), status.caFile());
  testing::Process first({DALVO_LAUNCHER_PATH, "--browser"}, env);
  ASSERT_TRUE(first.waitForLine("DALVO_UI_URL="));
  testing::Process second({DALVO_LAUNCHER_PATH, "--browser"}, env);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.readLine(std::chrono::milliseconds(100)), std::nullopt);  // printed no address
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

}  // namespace
}  // namespace dalvo
