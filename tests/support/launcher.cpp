#include "support/launcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/host.h"

namespace dalvo::testing {

std::vector<std::string> launcherEnv(const std::string& home, const std::string& runtime,
                                     const std::string& statusURL, const std::string& caFile) {
  std::filesystem::create_directories(runtime);
  std::vector<std::string> env = {"DALVO_STATUS_URL=" + statusURL, "DALVO_CA_FILE=" + caFile,
                                  "DALVO_RESTARTING", "DALVO_DIALOG_SCRIPT"};
  if constexpr (kWindowsBuild) {
    // The data folder lives in the roaming application data, the lock and
    // the private runtime folder in the local one.
    env.insert(env.end(),
               {"APPDATA=" + home, "LOCALAPPDATA=" + runtime, "TMP=" + runtime, "TEMP=" + runtime});
  } else {
    env.insert(env.end(), {"XDG_CONFIG_HOME=" + home, "XDG_RUNTIME_DIR=" + runtime, "DISPLAY",
                           "WAYLAND_DISPLAY", "TMPDIR=" + runtime});
  }
  return env;
}

Launcher::Launcher(LauncherOptions opts) {
  home_ = (dir_ / "home").string();
  std::string statusURL = opts.statusURL, caFile = opts.caFile;
  if (statusURL.empty()) {
    statusHost_ = std::make_unique<TlsHost>();
    statusHost_->server().Get("/launcher.json",
                              [](const httplib::Request&, httplib::Response& res) {
                                res.set_content(R"({"launcher":{}})", "application/json");
                              });
    statusHost_->start();
    statusURL = statusHost_->url("/launcher.json");
    caFile = statusHost_->caFile();
  }
  std::vector<std::string> env = launcherEnv(home_, (dir_ / "run").string(), statusURL, caFile);
  // The caller's entries replace the defaults of the same name: of two, a
  // Windows child would see the first.
  for (const std::string& entry : opts.env) {
    const std::string name = entry.substr(0, entry.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    env.push_back(entry);
  }
  std::string program = opts.program.empty() ? DALVO_LAUNCHER_PATH : opts.program;
  proc_ = std::make_unique<Process>(std::vector<std::string>{program, "--browser"}, env);
  if (!opts.waitForURL) return;
  auto url = proc_->waitForLine("DALVO_UI_URL=");
  if (!url) throw std::runtime_error("the launcher printed no address");
  url_ = *url;
  // http://127.0.0.1:PORT/?token=TOKEN
  size_t colon = url_.rfind(':');
  port_ = std::stoi(url_.substr(colon + 1));
  token_ = url_.substr(url_.find("token=") + 6);
}

httplib::Client Launcher::client() {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(60, 0);
  return c;
}

Launcher::Reply Launcher::call(const std::string& op, const nlohmann::json& args) {
  auto c = client();
  auto res = c.Post(("/api/call/" + op).c_str(), {{"X-Dalvo-Token", token_}}, args.dump(),
                    "application/json");
  if (!res) return {};
  Reply r{res->status, nlohmann::json::parse(res->body, nullptr, false)};
  return r;
}

nlohmann::json Launcher::result(const std::string& op, const nlohmann::json& args) {
  Reply r = call(op, args);
  EXPECT_EQ(r.status, 200) << op << ": " << r.body.dump();
  EXPECT_TRUE(r.body.contains("result")) << op << ": " << r.body.dump();
  return r.body.value("result", nlohmann::json());
}

}  // namespace dalvo::testing
