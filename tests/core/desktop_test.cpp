// Opening links and folders: what reaches the desktop's opener (a recording
// stand-in for it).
#include "core/desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/app.h"
#include "support/fake_clock.h"
#include "support/fake_opener.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FakeOpener;
using testing::TempDir;

// The order of the fields matters: the App takes a path below dir_ and a pointer to clock_, and
// the Desktop takes the App, so each is built after what it uses and destroyed before it.
class DesktopOpen : public ::testing::Test {
 protected:
  TempDir dir_;
  testing::FakeClock clock_;
  App app_{AppOptions{(dir_ / "config.json").string(), &clock_}};
  Desktop desktop_{app_};
};

TEST_F(DesktopOpen, OpenFolderPassesOnlyAnExistingFolderAsAnAbsolutePath) {
  const fs::path folder = dir_ / "Cache Folder";
  const fs::path dashed = dir_ / "-x";
  fs::create_directories(folder);
  fs::create_directories(dashed);
  testing::writeFile(dir_ / "evil.desktop", "[Desktop Entry]\nExec=touch /tmp/pwned\n");
  FakeOpener opener;
  // A relative "-x" is made absolute ("/.../-x"), so it never reads as an option.
  const fs::path cwd = fs::current_path();
  // Makes the relative "-x" name the folder created above. The old working directory is restored
  // straight after the call.
  fs::current_path(dir_.path());
  desktop_.OpenFolder("-x");
  fs::current_path(cwd);
  desktop_.OpenFolder(folder.string());
  const std::vector<std::string> refused = {"",
                                            "https://example.com/",
                                            "file://" + folder.string(),
                                            (dir_ / "evil.desktop").string(),
                                            (dir_ / "missing").string(),
                                            "--help",
                                            "steam://open/main"};
  for (const std::string& r : refused) desktop_.OpenFolder(r);
  std::vector<std::string> opened = opener.opened();
  // Both lists are sorted, so the order in which the opener recorded the two folders does not
  // matter.
  std::sort(opened.begin(), opened.end());
  std::vector<std::string> want = {dashed.string(), folder.string()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(opened, want);
}

TEST_F(DesktopOpen, OpenURLPassesOnlyHttpsAddresses) {
  FakeOpener opener;
  for (const char* address : {"https://kuldo.example/x", "http://kuldo.example/",
                              "HTTPS://kuldo.example/", "-https://x", "file:///etc/passwd"})
    desktop_.OpenURL(address);
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://kuldo.example/x"});
}

}  // namespace
}  // namespace dalvo
