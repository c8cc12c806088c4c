// Several threads editing one file at once: the per-file edit lock and the
// uniquely named temporary files keep every change and every read whole.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/file_edit_lock.h"
#include "fivem/backup.h"
#include "fivem/cfg_document.h"
#include "fivem/citizenfx_ini.h"
#include "fivem/graphics.h"
#include "platform/files.h"
#include "support/fivem_app.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FiveMAppTest;
using testing::gtaSettingsXML;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Reads path over and over until stopped, recording every text that is not
// acceptable to `whole`.
class Reader {
 public:
  Reader(std::string path, std::function<bool(const std::string&)> whole)
      : thread_([this, path = std::move(path), whole = std::move(whole)] {
          while (!stop_) {
            auto text = platform::readFile(path, 1 << 20);
            if (torn_.size() >= 3) continue;  // a few examples say enough
            if (!text) {
              torn_.push_back("unreadable: " + text.error());
            } else if (!whole(*text)) {
              torn_.push_back(text->substr(0, 120));
            }
            // A moment between reads: on Windows a file that is open cannot
            // be replaced, and a reader that never lets go of it would hold
            // off every write.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  std::vector<std::string> finish() {
    stop_ = true;
    thread_.join();
    return torn_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::string> torn_;
  std::thread thread_;
};

TEST(FileEditLock, ConcurrentReadChangeCommitsLoseNothing) {
  TempDir dir;
  const std::string path = (dir / "counter.cfg").string();
  // The same file under a second spelling takes the same lock.
  const std::string other = (dir / "." / "counter.cfg").string();
  writeFile(path, "0");
  Reader reader(path, [](const std::string& t) { return RE2::FullMatch(t, "[0-9]+"); });

  constexpr int kThreads = 4, kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kThreads; ++w) {
    writers.emplace_back([&, w] {
      const std::string& mine = w % 2 ? other : path;
      for (int i = 0; i < kEach; ++i) {
        const FileEditLock editing = lockFileForEdit(mine);
        auto prev = readPrevious(mine);
        if (!prev ||
            !commitCfg(mine, prev->bytes, true, std::to_string(std::stoi(prev->bytes) + 1)))
          ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(reader.finish(), std::vector<std::string>{});
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(readFile(path), std::to_string(kThreads * kEach)) << "a change was lost";
  EXPECT_EQ(readFile(path + ".dalvobak"), "0");
  EXPECT_EQ(testing::tempLeftovers(dir.path()), std::vector<std::string>{});
}

class ConcurrentEdits : public FiveMAppTest {};

TEST_F(ConcurrentEdits, PresetAndTweaksOnOneSettingsFile) {
  writeFile(tree.gtaSettings(), gtaSettingsXML("2", "1", "2", "1"));
  writeFile(tree.ini(), "[Game]\r\nUpdateChannel=production\r\n");
  const auto skeleton = [](std::string xml) {
    RE2::GlobalReplace(&xml, R"re(value="[^"]*")re", R"(value="")");
    return xml;
  };
  const std::string shape = skeleton(gtaSettingsXML());
  Reader reader(tree.gtaSettings(), [&](const std::string& t) { return skeleton(t) == shape; });

  std::vector<std::string> failed;
  std::mutex failedMu;
  const auto check = [&](const SettingsResult& r) {
    if (r.ok) return;
    std::lock_guard lock(failedMu);
    failed.push_back(r.msg);
  };
  std::thread presets([&] {
    for (int i = 0; i < 20; ++i) check(fivem->ApplyGraphicsPreset(i % 2 ? "high" : "potato"));
  });
  std::thread tweaks([&] {
    for (int i = 0; i < 20; ++i)
      check(fivem->ApplyGraphicsTweaks(i % 2 == 0, i % 2 == 1, i % 2 ? "beta" : "canary"));
  });
  presets.join();
  tweaks.join();
  EXPECT_EQ(reader.finish(), std::vector<std::string>{});
  EXPECT_EQ(failed, std::vector<std::string>{});
  // The last writes of each thread: high (VSync 0, shadows 2) and tweaks
  // (shadows 1, VSync 0) in some order; either way VSync ends at 0.
  EXPECT_EQ(readXMLAttr(readFile(tree.gtaSettings()), "VSync"), "0");
  EXPECT_EQ(readFiveMChannel(tree.app()), "beta");
  EXPECT_EQ(testing::tempLeftovers(fs::path(tree.gtaSettings()).parent_path()),
            std::vector<std::string>{});
  EXPECT_EQ(testing::tempLeftovers(tree.app()), std::vector<std::string>{});
}

TEST_F(ConcurrentEdits, TwoSettingsOfCitizenFXIniBothLand) {
  writeFile(tree.ini(), "[Game]\r\n");
  auto writer = [&](const char* key) {
    return std::thread([this, key] {
      for (int i = 1; i <= 20; ++i) {
        auto r = applyFiveMSettings(tree.app(), {{key, std::to_string(i)}});
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
      }
    });
  };
  std::thread a = writer("A"), b = writer("B");
  a.join();
  b.join();
  const std::string ini = readFile(tree.ini());
  EXPECT_NE(ini.find("A=20\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("B=20\r\n"), std::string::npos) << ini;
  EXPECT_EQ(testing::tempLeftovers(tree.app()), std::vector<std::string>{});
}

}  // namespace
}  // namespace dalvo
