// The real launcher in browser mode, driven over its loopback HTTP bridge.
// Each instance gets its own data folder, runtime folder and, unless told
// otherwise, a status host on loopback that answers {"launcher":{}} ("ok").
#pragma once

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/tls_host.h"

namespace dalvo::testing {

struct LauncherOptions {
  std::vector<std::string> env;  // extra "NAME=value" entries
  std::string statusURL;         // empty: a status host of the launcher's own, answering "ok"
  std::string caFile;            // for statusURL's certificate
  bool waitForURL = true;
  std::string program;  // empty: the launcher of this build
};

class Launcher {
 public:
  explicit Launcher(LauncherOptions opts = {});

  Process& process() { return *proc_; }
  const std::string& home() const { return home_; }  // XDG_CONFIG_HOME, or APPDATA on Windows
  std::string dataDir() const { return home_ + "/VodedErarerez"; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& url() const { return url_; }

  // POST /api/call/<op> with the args; the HTTP status and the parsed body.
  struct Reply {
    int status = 0;
    nlohmann::json body;
  };
  Reply call(const std::string& op, const nlohmann::json& args = nlohmann::json::array());
  // The "result" of a successful call (fails the test otherwise).
  nlohmann::json result(const std::string& op,
                        const nlohmann::json& args = nlohmann::json::array());

  httplib::Client client();

 private:
  TempDir dir_;
  std::unique_ptr<TlsHost> statusHost_;
  std::string home_;
  std::unique_ptr<Process> proc_;
  std::string url_, token_;
  int port_ = 0;
};

// Environment shared by tests that start the launcher by hand.
std::vector<std::string> launcherEnv(const std::string& home, const std::string& runtime,
                                     const std::string& statusURL, const std::string& caFile);

}  // namespace dalvo::testing
