// The demo folder: one private temporary folder holding everything the demo
// and the launcher it runs read or write (home, data, runtime and temporary
// folders, FiveM's tree, the certificate, the cache archive), removed at exit.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace dalvo::demo {

struct DemoFolder {
  std::string root;

  std::string home() const { return root + "/home"; }
  std::string configHome() const { return home() + "/.config"; }
  std::string dataHome() const { return home() + "/.local/share"; }
  std::string cacheHome() const { return home() + "/.cache"; }
  std::string stateHome() const { return home() + "/.local/state"; }
  std::string runtime() const { return root + "/run"; }
  std::string tmp() const { return root + "/tmp"; }
  std::string wine() const { return root + "/wine"; }
  std::string local() const { return root + "/AppData/Local"; }
  std::string roaming() const { return root + "/AppData/Roaming"; }
  std::string fivemApp() const { return local() + "/FiveM/FiveM.app"; }
  std::string bin() const { return root + "/bin"; }
  std::string certFile() const { return root + "/tls/cert.pem"; }
  std::string keyFile() const { return root + "/tls/key.pem"; }
  std::string archive() const { return root + "/cdn/DalvoCache.zip"; }
  std::string verdictFile() const { return root + "/verdict.txt"; }
  std::string openedFile() const { return root + "/opened.txt"; }
  std::string launcherConfig() const { return configHome() + "/VodedErarerez/config.json"; }

  // Makes the folders above (0700).
  Status create() const;
};

// The addresses of the demo's services as the launcher is given them.
struct ServiceAddresses {
  std::string https;  // https://127.0.0.1:port of the community's hosts
};

// What the launcher keeps of the demo's own session: its PATH, and what the
// window needs to reach the display once the home and runtime folders move.
struct SessionEnv {
  std::string path;
  std::string xauthority;  // the X authority file, empty when none
  std::string wayland;     // the Wayland socket as an absolute path, empty when none
};

// The environment of the launcher the demo runs ("NAME=value"): every
// folder it reads or writes inside the demo folder, the opener that records
// links first on PATH, and every outside host on the demo's services.
std::vector<std::string> launcherEnvironment(const DemoFolder& folder,
                                             const ServiceAddresses& services,
                                             const SessionEnv& session);

}  // namespace dalvo::demo
