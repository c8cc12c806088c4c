// The opener's verdict on Windows: ShellExecuteExW's own answer. A link goes
// to the handler registered for its scheme; a handler that cannot be started
// is the shell's refusal, reported with the system's text.
#include <gtest/gtest.h>

#include "fivem/processes.h"
#include "processes_test.h"
#include "support/fake_opener.h"

namespace dalvo {
namespace {

TEST_F(Companions, ReportWhenTheDesktopHasNoHandlerForTheLink) {
  struct Case {
    const char* name;
    int handlerStatus;  // non-zero: the registered handler cannot be started
    bool ok;
    std::string msg;  // the whole message, or its beginning when refused
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"handed over", 0, true, "Membuka Steam...", {"steam://open/main"}},
      {"no handler",
       1,
       false,
       "Gagal membuka Steam (pastikan sudah terpasang): open steam://open/main: ",
       {}},
  };
  for (const Case& c : cases) {
    testing::FakeOpener opener(c.handlerStatus);
    SettingsResult r = fivem->LaunchCompanion("steam");
    EXPECT_EQ(r.ok, c.ok) << c.name;
    if (c.ok)
      EXPECT_EQ(r.msg, c.msg) << c.name;
    else
      EXPECT_EQ(r.msg.rfind(c.msg, 0), 0u) << c.name << ": " << r.msg;
    EXPECT_EQ(opener.opened(), c.opened) << c.name;
  }
}

}  // namespace
}  // namespace dalvo
