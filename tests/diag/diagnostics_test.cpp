#include "diag/diagnostics.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <re2/re2.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "base/version.h"
#include "fivem/processes.h"
#include "gates/nettest.h"
#include "support/fivem_app.h"
#include "support/loopback_socket.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FiveMAppTest;
using testing::writeFile;

// A TCP listener on loopback that accepts connections.
class Listener {
 public:
  Listener() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound means listening: connections queue until the accept loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and the join hang.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Listener() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class Diag : public FiveMAppTest {
 protected:
  void SetUp() override {
    FiveMAppTest::SetUp();
    processes.snapshotNames = [this] { return processNames; };
  }
  void setGates(std::vector<Gate> gates) {
    app->config().update([&](Config& c) { c.gates = std::move(gates); });
  }
  std::vector<std::pair<std::string, std::string>> statuses(const DiagReport& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const DiagCheck& c : r.checks) out.emplace_back(c.name, c.status);
    return out;
  }

  std::vector<std::string> processNames = {"steam.exe"};
};

TEST_F(Diag, FullReportOverAFiveMTreeAndLoopbackGates) {
  Listener open;
  setGates({{"main", "Main Gate", "127.0.0.1", open.port()},
            {"dead", "Dead Gate", "127.0.0.1", testing::loopback::closedPort()}});
  writeFile(tree.ini(), "[Game]\r\nUpdateChannel=canary\r\n");
  writeFile(tree.fivemCfg(), "bind keyboard F1 e\n");
  const fs::path logs = fs::path(tree.app()) / "logs";
  writeFile(logs / "CitizenFX_log_old.log", "old error\n");
  writeFile(logs / "CitizenFX_log_new.log", "start\n<script>x</script> crash\n");
  fs::last_write_time(logs / "CitizenFX_log_old.log",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));

  Diagnostics diag(*app, *fivem, [](const Gate& g) { return diagProbeGate(g); });
  DiagReport r = diag.RunDiagnostics();
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(RE2::FullMatch(r.generatedAt, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")) << r.generatedAt;
  using Row = std::pair<std::string, std::string>;
  const std::vector<Row> want = {
      {"Folder FiveM", "ok"},        {"Ruang Disk FiveM", r.checks[1].status},
      {"CitizenFX.ini", "ok"},       {"fivem.cfg", "ok"},
      {"gta5_settings.xml", "warn"}, {"Aplikasi Pendukung", "warn"},
      {"Gate Main Gate", "ok"},      {"Gate Dead Gate", "err"}};
  ASSERT_EQ(statuses(r), want);
  EXPECT_EQ(r.checks[0].detail, tree.app());
  EXPECT_TRUE(RE2::FullMatch(r.checks[1].detail, R"(\d+\.\d GB tersedia)")) << r.checks[1].detail;
  EXPECT_EQ(r.checks[2].detail, "Tersedia (channel: canary)");
  EXPECT_EQ(r.checks[4].detail, "Belum terbentuk (buka FiveM sekali dulu)");
  EXPECT_EQ(r.checks[5].detail, "FiveM: Mati · Steam: Aktif · Discord: Mati");
  EXPECT_TRUE(RE2::FullMatch(r.checks[6].detail, R"(127\.0\.0\.1 — terhubung \(\d+ ms\))"))
      << r.checks[6].detail;
  EXPECT_TRUE(RE2::FullMatch(r.checks[7].detail, R"(127\.0\.0\.1 — gagal \(.+\))"))
      << r.checks[7].detail;

  EXPECT_EQ(r.logsDir, logs.string());
  ASSERT_TRUE(r.logs);
  ASSERT_EQ(r.logs->size(), 2u);
  EXPECT_EQ((*r.logs)[0].file, "CitizenFX_log_new.log");

  std::string summary = "=== Laporan Diagnostik Dalvo Launcher v" + std::string(kVersion) +
                        " ===\nWaktu: " + r.generatedAt + "\n\n";
  for (const DiagCheck& c : r.checks) {
    const std::string up = c.status == "ok" ? "OK" : c.status == "warn" ? "WARN" : "ERR";
    summary += "[" + up + "] " + c.name + ": " + c.detail + "\n";
  }
  summary += "\n--- Log Terbaru (CitizenFX_log_new.log) ---\n<script>x</script> crash\n";
  EXPECT_EQ(r.summaryText, summary);

  nlohmann::ordered_json j = r;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "generatedAt", "logsDir", "checks", "logs",
                                            "summaryText"}));
}

TEST_F(Diag, WithoutAFiveMFolder) {
  fs::remove_all(tree.install());
  processNames = {"steam.exe", "Discord.exe", "FiveM.exe"};
  setGates({{"main", "Main Gate", "main.example", 30120}});
  Diagnostics diag(*app, *fivem, [](const Gate&) { return Result<double>(12.6); });
  DiagReport r = diag.RunDiagnostics();
  using Row = std::pair<std::string, std::string>;
  EXPECT_EQ(statuses(r), (std::vector<Row>{{"Folder FiveM", "err"},
                                           {"fivem.cfg", "warn"},
                                           {"gta5_settings.xml", "warn"},
                                           {"Aplikasi Pendukung", "ok"},
                                           {"Gate Main Gate", "ok"}}));
  EXPECT_EQ(r.checks[0].detail, "Belum ditemukan. Pilih folder FiveM.app dulu.");
  EXPECT_EQ(r.checks[3].detail, "FiveM: Aktif · Steam: Aktif · Discord: Aktif");
  EXPECT_EQ(r.checks[4].detail, "main.example — terhubung (13 ms)");
  EXPECT_EQ(r.logsDir, "");
  EXPECT_FALSE(r.logs);
  EXPECT_EQ(nlohmann::ordered_json(r)["logs"], nullptr);
  EXPECT_EQ(r.summaryText.find("Log Terbaru"), std::string::npos);
}

TEST_F(Diag, GatesAreProbedTogetherAndReportedInConfigurationOrder) {
  std::vector<Gate> gates;
  for (int i = 0; i < 5; ++i)
    gates.push_back({"g" + std::to_string(i), "G" + std::to_string(i), "h" + std::to_string(i), 1});
  setGates(gates);
  // Each probe waits until all have started: probing one after another
  // would never get there. Later gates answer first.
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, finished = 0;
  Diagnostics diag(*app, *fivem, [&](const Gate& g) -> Result<double> {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 5; }))
      return fail("alone");
    const int i = g.id[1] - '0';
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished == 4 - i; }))
      return fail("out of turn");
    ++finished;
    cv.notify_all();
    if (i == 2) return fail("down");
    return 100.0 + i * 10;
  });
  DiagReport r = diag.RunDiagnostics();
  std::vector<std::string> got;
  for (const DiagCheck& c : r.checks) {
    if (c.name.rfind("Gate ", 0) == 0) got.push_back(c.name + " " + c.status + " " + c.detail);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Gate G0 ok h0 — terhubung (100 ms)", "Gate G1 ok h1 — terhubung (110 ms)",
                     "Gate G2 err h2 — gagal (down)", "Gate G3 warn h3 — terhubung (130 ms)",
                     "Gate G4 warn h4 — terhubung (140 ms)"}));
}

// Gates come from config.json; a long list is probed a few at a time, and the
// check still ends within its time.
TEST_F(Diag, AtMostEightGatesAreProbedAtOnce) {
  std::vector<Gate> gates;
  for (int i = 0; i < 20; ++i) gates.push_back({"g", "G" + std::to_string(i), "h", 1});
  setGates(gates);
  // Each probe holds on until every gate has started, or a quarter second
  // has passed (the most it waits when fewer may run at once): the count of
  // probes running together reaches whatever the limit is.
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0, started = 0;
  Diagnostics diag(*app, *fivem, [&](const Gate&) -> Result<double> {
    std::unique_lock lock(mu);
    ++started;
    most = std::max(most, ++running);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return started == 20; });
    --running;
    return 5.0;
  });
  DiagReport r = diag.RunDiagnostics();
  EXPECT_EQ(most, 8);
  EXPECT_EQ(started, 20);
  std::vector<std::string> got, want;
  for (const DiagCheck& c : r.checks) {
    if (c.name.rfind("Gate ", 0) == 0) got.push_back(c.name + " " + c.status);
  }
  for (int i = 0; i < 20; ++i) want.push_back("Gate G" + std::to_string(i) + " ok");
  EXPECT_EQ(got, want);
}

TEST_F(Diag, GatesWhoseTurnComesTooLateAreReportedNotTested) {
  std::vector<Gate> gates;
  for (int i = 0; i < 12; ++i) gates.push_back({"g", "G" + std::to_string(i), "h", 1});
  setGates(gates);
  // The first eight start together and each runs into the probe's 1.8 s limit.
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  Diagnostics diag(*app, *fivem, [&](const Gate&) -> Result<double> {
    {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return started >= 8; });
    }
    clock.advance(std::chrono::milliseconds(1800));
    return fail("timeout");
  });
  DiagReport r = diag.RunDiagnostics();
  EXPECT_EQ(started, 8);
  std::vector<std::string> got, want;
  for (const DiagCheck& c : r.checks) {
    if (c.name.rfind("Gate ", 0) == 0) got.push_back(c.status + " " + c.detail);
  }
  for (int i = 0; i < 12; ++i)
    want.push_back(i < 8 ? "err h — gagal (timeout)"
                         : "err h — gagal (tidak sempat diuji, terlalu banyak gate)");
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace dalvo
