// A keybinding write that cannot finish (the disk "fills up": a file size
// limit, which only Linux has per process) leaves the old fivem.cfg and the
// stored list of disabled bindings alone.
#include <gtest/gtest.h>

#include "player/player.h"
#include "support/fivem_app.h"

namespace dalvo {
namespace {

using testing::readFile;
using testing::writeFile;

class KeybindWrite : public testing::FiveMAppTest {};

TEST_F(KeybindWrite, ADiskThatFillsUpLeavesTheFileAndTheStoredList) {
  Player player(*app, *fivem);
  const std::string before = "bind KEYBOARD F1 \"a\"\n";
  writeFile(tree.fivemCfg(), before);
  {
    testing::FileSizeLimit full(4);
    auto r = player.SaveKeybinds({{"", "F2", "b", false}, {"", "F3", "c", true}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind("Gagal menulis fivem.cfg: ", 0), 0u) << r.msg;
  }
  EXPECT_EQ(readFile(tree.fivemCfg()), before);
  EXPECT_TRUE(app->config().get().disabledBinds.empty());
}

}  // namespace
}  // namespace dalvo
