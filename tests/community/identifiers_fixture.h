// The identifiers' fixture and Steam file builders, shared by
// identifiers_test.cpp and identifiers_linux_test.cpp (one fixture class
// across both, as GoogleTest requires of a suite's fixture).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/env.h"
#include "support/fivem_tree.h"
#include "support/host.h"
#include "support/temp_dir.h"

namespace dalvo::testing {

inline std::string userBlock(const std::string& id, const std::string& persona,
                             const std::string& extra) {
  return "\t\"" + id + "\"\n\t{\n\t\t\"AccountName\"\t\t\"acc" + id.substr(13) +
         "\"\n\t\t\"PersonaName\"\t\t\"" + persona + "\"\n" + extra + "\t}\n";
}

inline std::string loginUsers(const std::string& blocks) {
  return "\"users\"\n{\n" + blocks + "}\n";
}

inline const std::string kA = "76561198000000001", kB = "76561198000000002",
                         kC = "76561198000000003";

// A home folder with Steam's files (Linux) and Discord's local storage, and a
// private runtime folder for a fake Discord peer. Discord's data folders are
// under ~/.config on Linux, under %APPDATA% on Windows.
class IdentifiersTest : public ::testing::Test {
 protected:
  IdentifiersTest()
      : env_({{"HOME", home().string()},
              {"XDG_CONFIG_HOME", (home() / ".config").string()},
              {"APPDATA", (home() / "AppData" / "Roaming").string()},
              {"XDG_RUNTIME_DIR", runtime().string()},
              {"TMPDIR", (dir_ / "tmp").string()}}) {
    std::filesystem::create_directories(runtime());
  }

  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path runtime() const { return dir_ / "run"; }

  std::filesystem::path clients() const {
    return kWindowsBuild ? home() / "AppData" / "Roaming" : home() / ".config";
  }
  std::filesystem::path leveldb(const std::string& client) const {
    return clients() / client / "Local Storage" / "leveldb";
  }

  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace dalvo::testing
