#include "demo/folder.h"

#include <filesystem>

namespace dalvo::demo {
namespace fs = std::filesystem;

Status DemoFolder::create() const {
  for (const std::string& dir :
       {configHome(), dataHome(), cacheHome(), stateHome(), runtime(), tmp(), wine(), local(),
        roaming(), bin(), root + "/tls", root + "/cdn"}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("create " + dir + ": " + ec.message());
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  return Status::OK();
}

std::vector<std::string> launcherEnvironment(const DemoFolder& folder,
                                             const ServiceAddresses& services,
                                             const SessionEnv& session) {
  std::vector<std::string> env = {
      "HOME=" + folder.home(),
      "XDG_CONFIG_HOME=" + folder.configHome(),
      "XDG_DATA_HOME=" + folder.dataHome(),
      "XDG_CACHE_HOME=" + folder.cacheHome(),
      "XDG_STATE_HOME=" + folder.stateHome(),
      "XDG_RUNTIME_DIR=" + folder.runtime(),
      "TMPDIR=" + folder.tmp(),
      "WINEPREFIX=" + folder.wine(),
      "LOCALAPPDATA=" + folder.local(),
      "APPDATA=" + folder.roaming(),
      "PATH=" + folder.bin() + (session.path.empty() ? "" : ":" + session.path),
      "DALVO_CA_FILE=" + folder.certFile(),
      "DALVO_STATUS_URL=" + services.https + "/launcher.json",
      "DALVO_CDN_URL=" + services.https,
      "DALVO_METRICS_URL=" + services.https,
      "DALVO_DISCORD_API_URL=" + services.https,
      "DALVO_DISCORD_CDN_URL=" + services.https,
      "DALVO_RELEASES_URL=" + services.https + "/releases",
      "DALVO_DEMO_OPENED=" + folder.openedFile(),
      // A restart of the launcher itself waits for the old instance; the
      // demo's launcher is always a first start.
      "DALVO_RESTARTING=",
  };
  // The window still needs the display: its credentials live in the real
  // home, the Wayland socket in the real runtime folder.
  if (!session.xauthority.empty()) env.push_back("XAUTHORITY=" + session.xauthority);
  if (!session.wayland.empty()) env.push_back("WAYLAND_DISPLAY=" + session.wayland);
  return env;
}

}  // namespace dalvo::demo
