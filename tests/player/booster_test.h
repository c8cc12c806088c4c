// The booster over a FiveM application, its process work the real thing
// unless a test replaces it: the fixture every file of the booster suite
// shares.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "player/booster.h"
#include "support/fivem_app.h"

namespace dalvo {

class BoosterTest : public testing::FiveMAppTest {
 protected:
  void SetUp() override {
    FiveMAppTest::SetUp();
    booster = std::make_unique<Booster>(
        *app, *fivem,
        BoosterPort{[this](platform::PriorityClass cls) { return setPriority(cls); }});
  }
  void TearDown() override {
    booster.reset();
    FiveMAppTest::TearDown();
  }
  std::unique_ptr<Booster> booster;
  // What the booster's process work does; the real thing unless a test
  // replaces it.
  std::function<Result<std::vector<std::uint32_t>>(platform::PriorityClass)> setPriority =
      setGameProcessPriority;
};

}  // namespace dalvo
