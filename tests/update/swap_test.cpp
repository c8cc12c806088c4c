// Putting the new build in place of the running one: a program stands at the
// executable's path at every moment (a start at any instant finds one), and
// a failure leaves the running build where it was.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"
#include "update/updater.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

class SwapExe : public ::testing::Test {
 protected:
  SwapExe() {
    writeFile(exe_, "running build");
    writeFile(old_, "leftover of an earlier update");
  }

  testing::TempDir dir_;
  fs::path exe_ = dir_ / "dalvo-launcher";
  fs::path new_ = dir_ / "dalvo-launcher.new";
  fs::path old_ = dir_ / "dalvo-launcher.old";
};

// Names that left the folder (moved away or deleted) while fn ran.
template <class F>
std::vector<std::string> namesGone(const fs::path& dir, F fn) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(::inotify_add_watch(fd, dir.c_str(), IN_MOVED_FROM | IN_DELETE), 0);
  fn();
  std::vector<std::string> gone;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      if (e->len > 0) gone.emplace_back(e->name);
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(fd);
  return gone;
}

TEST_F(SwapExe, TheExecutableNeverGoesMissing) {
  writeFile(new_, "new build");
  const auto gone = namesGone(dir_.path(), [&] {
    Status s = swapExe(exe_.string(), new_.string(), old_.string());
    EXPECT_TRUE(s.ok()) << s.error();
  });
  EXPECT_EQ(std::count(gone.begin(), gone.end(), "dalvo-launcher"), 0);
  EXPECT_EQ(readFile(exe_), "new build");
  EXPECT_EQ(readFile(old_), "running build");
  EXPECT_FALSE(fs::exists(new_));
}

TEST_F(SwapExe, AFailureLeavesTheRunningBuild) {
  Status s = swapExe(exe_.string(), new_.string(), old_.string());  // no new build
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("tidak bisa memasang launcher baru: ", 0), 0u) << s.error();
  EXPECT_EQ(readFile(exe_), "running build");
  EXPECT_FALSE(fs::exists(old_));
}

}  // namespace
}  // namespace dalvo
