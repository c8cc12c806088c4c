// Putting the new build in place of a running one on Windows, where the
// running file cannot be replaced, only renamed aside: the new build lands
// at the executable's path, the running build lives on as the .old file
// (its process untouched), and a failure puts the running build back.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/process.h"
#include "support/temp_dir.h"
#include "update/updater.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

class SwapRunningExe : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of a real program, running from the folder the swap works in.
    fs::copy_file(fs::path(DALVO_PROGRAMS_DIR) / "win_probe.exe", exe_);
    running_ = readFile(exe_);
    probe_ = std::make_unique<testing::Process>(std::vector<std::string>{exe_.string(), "signals"});
    ASSERT_EQ(probe_->readLine(), "ready");
  }
  void TearDown() override {
    probe_->signal(9);
    probe_->wait();
  }

  testing::TempDir dir_;
  fs::path exe_ = dir_ / "dalvo-launcher.exe";
  fs::path new_ = dir_ / "dalvo-launcher.exe.new";
  fs::path old_ = dir_ / "dalvo-launcher.exe.old";
  std::string running_;
  std::unique_ptr<testing::Process> probe_;
};

TEST_F(SwapRunningExe, TheNewBuildTakesThePlaceOfTheRunningOne) {
  writeFile(old_, "leftover of an earlier update");
  writeFile(new_, "new build");
  Status s = swapExe(exe_.string(), new_.string(), old_.string());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(readFile(exe_), "new build");
  EXPECT_EQ(readFile(old_), running_);
  EXPECT_FALSE(fs::exists(new_));
  EXPECT_FALSE(probe_->wait(std::chrono::milliseconds(0)).has_value()) << "the running build ended";
}

TEST_F(SwapRunningExe, AFailureLeavesTheRunningBuildInPlace) {
  Status s = swapExe(exe_.string(), new_.string(), old_.string());  // no new build
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("tidak bisa memasang launcher baru: ", 0), 0u) << s.error();
  EXPECT_EQ(readFile(exe_), running_);
  EXPECT_FALSE(fs::exists(old_));
}

}  // namespace
}  // namespace dalvo
