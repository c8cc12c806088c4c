#include "demo/launcher_setup.h"

#include <filesystem>

#include "platform/files.h"

namespace dalvo::demo {
namespace fs = std::filesystem;

Status writeLauncherConfig(const DemoFolder& folder, const std::vector<Gate>& gates) {
  Config cfg = defaultConfig();
  cfg.gates = gates;
  // The window stays up after Connect, so the demo can go on.
  cfg.autoMin = false;
  // The rich presence talks only with an application id; the demo's Discord
  // peer takes any.
  cfg.discordAppId = "1190000000000000001";
  std::error_code ec;
  fs::create_directories(fs::path(folder.launcherConfig()).parent_path(), ec);
  if (ec) return fail("create " + folder.launcherConfig() + ": " + ec.message());
  return platform::replaceFile(folder.launcherConfig(), encodeConfig(cfg), 0600);
}

Status writeLinkRecorder(const DemoFolder& folder) {
  // The recording file reaches the script through the environment only.
  const std::string script =
      "#!/bin/sh\n"
      "# Records the link instead of opening it: the demo touches nothing outside its folder.\n"
      "printf '%s\\n' \"$*\" >> \"$DALVO_DEMO_OPENED\"\n";
  const std::string path = folder.bin() + "/xdg-open";
  if (Status s = platform::replaceFile(path, script, 0700); !s.ok()) return s;
  return Status::OK();
}

std::vector<std::string> recordedLinks(const DemoFolder& folder) {
  auto text = platform::readFile(folder.openedFile(), 1 << 20);
  if (!text) return {};
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    if (end > start) out.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace dalvo::demo
