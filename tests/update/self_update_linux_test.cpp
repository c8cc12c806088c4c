// The self-update on Linux only: a folder the update may not change (made
// read-only, or immutable for root), and a status document that names no
// Linux build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "update/self_update_fixture.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::SelfUpdate;

// A folder the launcher may not change: write permission taken away, and for
// root, whom permissions do not stop, the folder marked immutable.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path dir) : dir_(std::move(dir)) {}
  ~ReadOnlyFolder() { set(false); }
  bool set(bool readOnly) {
    if (::geteuid() != 0) {
      fs::permissions(dir_, readOnly ? fs::perms(0555) : fs::perms(0755));
      return true;
    }
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = readOnly ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }

 private:
  fs::path dir_;
};

TEST_F(SelfUpdate, KeepsTheOldBuildRunningWhenItsFolderIsReadOnly) {
  ReadOnlyFolder readOnly(appDir_);
  if (!readOnly.set(true) || !readOnly.set(false))
    GTEST_SKIP() << "this file system cannot make a folder read-only for root";
  build_ = std::string(1 << 20, 'n');
  // The folder turns read-only while the download is under way: the new
  // file is in, the running build cannot be moved aside.
  serveBuild_ = [this, &readOnly](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        build_.size(), "application/octet-stream",
        [this, &readOnly](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset == 0) return sink.write(build_.data(), 4096);
          if (offset == 4096) {
            eventually([&] { return fs::exists(appDir_ / "dalvo-launcher.new"); });
            readOnly.set(true);
          }
          return sink.write(build_.data() + offset, build_.size() - offset);
        });
  };
  start();
  EXPECT_EQ(launcher_->call("StartUpdate").body, json({{"result", nullptr}}));
  ASSERT_TRUE(eventually([&] { return events_->ended("error"); }));
  std::string error = events_->all().back().value("error", "");
  EXPECT_EQ(error.rfind("tidak bisa mengganti launcher (folder butuh izin?): ", 0), 0u) << error;
  EXPECT_EQ(testing::readFile(exe_), original_);
  EXPECT_FALSE(fs::exists(appDir_ / "dalvo-launcher.old"));
  EXPECT_EQ(launcher_->result("GetStatus").value("current", ""), "1.0.5");
  EXPECT_FALSE(launcher_->process().wait(300ms).has_value());
}

TEST_F(SelfUpdate, IsNotOfferedWithoutALinuxBuild) {
  linuxBuild_ = false;
  start(false);
  EXPECT_EQ(launcher_->call("StartUpdate").body,
            json({{"error", "update otomatis tidak tersedia, gunakan download manual"}}));
  EXPECT_EQ(launcher_->result("GetStatus").value("downloadUrl", ""), host_.url("/windows-build"));
}

}  // namespace
}  // namespace dalvo
