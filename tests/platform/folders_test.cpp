// The private runtime folder that stands in for per-user places when the
// desktop names none: never a folder another user could have prepared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/platform.h"
#include "support/fivem_tree.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(PrivateRuntimeDir, TrustsOnlyAClosedFolderOfThisUserInTheSharedFolder) {
  TempDir shared;
  ScopedEnv env({{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", shared.str()}});
  const fs::path mine = shared / ("dalvo-" + std::to_string(::getuid()));
  struct Case {
    const char* name;
    std::function<bool()> plant;  // false: cannot be set up here
    bool trusted;
  } cases[] = {
      {"missing: made 0700", [] { return true; }, true},
      {"open to others",
       [&] {
         fs::create_directory(mine);
         return ::chmod(mine.c_str(), 0777) == 0;
       },
       false},
      {"a link to a folder of ours",
       [&] {
         fs::create_directory(shared / "elsewhere");
         ::chmod((shared / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(shared / "elsewhere", mine);
         return true;
       },
       false},
      {"made first by another user",
       [&] {
         fs::create_directory(mine);
         ::chmod(mine.c_str(), 0700);
         return ::getuid() == 0 && ::chown(mine.c_str(), 65534, 65534) == 0;
       },
       false},
  };
  for (const Case& c : cases) {
    fs::remove_all(mine);
    fs::remove_all(shared / "elsewhere");
    if (!c.plant()) continue;  // another owner needs root to stage
    const std::string got = platform::privateRuntimeDir();
    if (!c.trusted) {
      EXPECT_EQ(got, "") << c.name;
      continue;
    }
    EXPECT_EQ(got, mine.string()) << c.name;
    struct stat st {};
    ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
  }
  ScopedEnv session({{"XDG_RUNTIME_DIR", std::string("/run/user/4242")}});
  EXPECT_EQ(platform::privateRuntimeDir(), "/run/user/4242");
}

}  // namespace
}  // namespace dalvo
