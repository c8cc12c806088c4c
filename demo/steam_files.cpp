#include "demo/steam_files.h"

#include <filesystem>

#include "platform/files.h"

namespace dalvo::demo {
namespace fs = std::filesystem;

Status writeSteamFiles(const DemoFolder& folder) {
  const fs::path steam = fs::path(folder.dataHome()) / "Steam";
  const std::string registry =
      "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n"
      "\t\t\t\t\"Steam\"\n\t\t\t\t{\n\t\t\t\t\t\"SteamPath\"\t\t\"" +
      steam.string() +
      "\"\n\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"ActiveUser\"\t\t\"" +
      std::to_string(kDemoSteamAccount) + "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
  const std::string loginUsers = std::string("\"users\"\n{\n\t\"") + kDemoSteamId +
                                 "\"\n\t{\n\t\t\"AccountName\"\t\t\"pemaindemo\"\n"
                                 "\t\t\"PersonaName\"\t\t\"Pemain Demo\"\n"
                                 "\t\t\"MostRecent\"\t\t\"1\"\n\t}\n}\n";
  std::error_code ec;
  fs::create_directories(fs::path(folder.home()) / ".steam", ec);
  fs::create_directories(steam / "config", ec);
  if (ec) return fail("create " + steam.string() + ": " + ec.message());
  if (Status s = platform::replaceFile(folder.home() + "/.steam/registry.vdf", registry, 0600);
      !s.ok())
    return s;
  return platform::replaceFile((steam / "config" / "loginusers.vdf").string(), loginUsers, 0600);
}

}  // namespace dalvo::demo
