// A leftover at the download's name that only Linux makes: a link.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "update/fetch_file_fixture.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FetchFile;
using testing::sha256Hex;
using testing::TempDir;
using testing::TickingClock;

// A link left at P.new (a crash, or a name planted in the launcher's folder)
// is replaced by the download, never written through.
class FetchFileLeftovers : public FetchFile {};

TEST_F(FetchFileLeftovers, ALinkAtTheNewNameIsNotWrittenThrough) {
  TempDir dir;
  const fs::path next = dir / "dalvo-launcher.new", victim = dir / "victim";
  testing::writeFile(victim, "precious");
  fs::create_symlink(victim, next);
  TickingClock clock;
  Status st = fetchFile(
      host_->url("/body/1000"), next.string(), sha256Hex(1000), trusted,
      [](const UpdateProgress&) {}, clock);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(testing::readFile(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(next));
  EXPECT_EQ(fs::file_size(next), 1000u);
}

}  // namespace
}  // namespace dalvo
