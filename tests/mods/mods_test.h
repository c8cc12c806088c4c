// The mods capability over a FiveM tree, with a folder outside it for the
// files a player picks: the fixture every file of the mods suite shares.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mods/mods.h"
#include "support/fivem_app.h"

namespace dalvo {

class ModsOps : public testing::FiveMAppTest {
 protected:
  void SetUp() override {
    FiveMAppTest::SetUp();
    mods = std::make_unique<Mods>(*app, *fivem);
  }
  void TearDown() override {
    mods.reset();
    FiveMAppTest::TearDown();
  }
  std::filesystem::path modsDir() const { return std::filesystem::path(tree.app()) / "mods"; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(modsDir())) return out;
    for (const auto& e : std::filesystem::directory_iterator(modsDir()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  using Files = std::vector<std::string>;

  std::unique_ptr<Mods> mods;
  testing::TempDir outside;
};

}  // namespace dalvo
