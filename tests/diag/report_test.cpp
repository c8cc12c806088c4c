#include "diag/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "support/temp_dir.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

std::string lines(int from, int to, const std::string& text, const char* eol = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += text + " " + std::to_string(i) + eol;
  return out;
}

TEST(LogSnippet, SelectsKeywordLinesElseAllAndKeepsTheLast14) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  std::string mixed =
      "  boot ok  \r\n\r\n[net] Disconnected from server\r\nplain\r\n"
      "\tASSERTION hit\t\r\nFailed to load\r\nwarning only\r\n";
  std::string last14;
  for (int i = 17; i <= 30; ++i) last14 += (i > 17 ? "\n" : "") + ("Error " + std::to_string(i));
  std::string last14Plain;
  for (int i = 7; i <= 20; ++i) last14Plain += (i > 7 ? "\n" : "") + ("line " + std::to_string(i));
  const Case cases[] = {
      {"30 error lines", lines(1, 30, "Error", "\r\n") + "trailing info\n", last14},
      {"no keyword", lines(1, 20, "line") + "\n\n   \n", last14Plain},
      {"case-insensitive substrings, trimmed", mixed,
       "[net] Disconnected from server\nASSERTION hit\nFailed to load"},
      {"empty", "", ""},
      {"blank lines only", "\n \r\n\t\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(extractLogSnippet(c.text), c.want) << c.name;
}

TEST(LogTail, ReadsAtMostTheLastBytes) {
  TempDir dir;
  std::string big(70000, 'a');
  big += "END";
  writeFile(dir / "big.log", big);
  writeFile(dir / "small.log", "short");
  auto tail = readTailText((dir / "big.log").string(), kLogTailBytes);
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(*tail, big.substr(big.size() - kLogTailBytes));
  EXPECT_EQ(*readTailText((dir / "small.log").string(), kLogTailBytes), "short");
  EXPECT_FALSE(readTailText((dir / "none.log").string(), kLogTailBytes));
}

void setAge(const fs::path& p, int minutesAgo) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
}

TEST(RecentLogs, NewestThreeLogFilesWithCappedExcerpts) {
  TempDir fivem;
  const fs::path logs = fivem / "logs";
  // An error line early in a large log lies beyond the tail and is not seen.
  std::string large = "FATAL early crash\n" + std::string(100000, 'x') + "\n" + lines(1, 3, "info");
  writeFile(logs / "CitizenFX_log_2025-01-03T101010.log", large);
  writeFile(logs / "b.LOG", "boom: exception \xFF\n");
  writeFile(logs / "a.log", "a error\n");
  writeFile(logs / "oldest.log", "old error\n");
  writeFile(logs / "notes.txt", "error\n");
  fs::create_directories(logs / "old.log");
  ASSERT_EQ(::mkfifo((logs / "pipe.log").c_str(), 0600), 0);  // would block a reader
  setAge(logs / "CitizenFX_log_2025-01-03T101010.log", 1);
  setAge(logs / "b.LOG", 2);
  setAge(logs / "a.log", 3);
  setAge(logs / "oldest.log", 4);
  setAge(logs / "notes.txt", 0);
  setAge(logs / "old.log", 0);
  setAge(logs / "pipe.log", 0);

  RecentLogs r = readRecentLogs(fivem.str(), kMaxLogs);
  EXPECT_EQ(r.dir, logs.string());
  ASSERT_TRUE(r.logs);
  ASSERT_EQ(r.logs->size(), 3u);
  const CrashLogEntry& newest = (*r.logs)[0];
  EXPECT_EQ(newest.file, "CitizenFX_log_2025-01-03T101010.log");
  EXPECT_EQ(newest.path, (logs / newest.file).string());
  EXPECT_EQ(newest.size, static_cast<std::int64_t>(large.size()));
  EXPECT_NEAR(
      static_cast<double>(newest.modified),
      static_cast<double>(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              (std::chrono::system_clock::now() - std::chrono::minutes(1)).time_since_epoch())
              .count()),
      60000.0);
  EXPECT_EQ(newest.snippet.find("early"), std::string::npos);
  EXPECT_EQ(newest.snippet.substr(newest.snippet.size() - 6), "info 3");
  EXPECT_EQ((*r.logs)[1].file, "b.LOG");
  EXPECT_EQ((*r.logs)[1].snippet, "boom: exception \xEF\xBF\xBD");
  EXPECT_EQ((*r.logs)[2].file, "a.log");
}

// The report is pasted into support tickets: links in the logs folder,
// wherever they point, and a logs folder that is itself a link are not read.
TEST(RecentLogs, LinksAreNeverFollowed) {
  TempDir fivem, elsewhere;
  const fs::path logs = fivem / "logs";
  writeFile(elsewhere / "secret.txt", "secret error: password\n");
  writeFile(logs / "real.log", "real error\n");
  fs::create_symlink(elsewhere / "secret.txt", logs / "outside.log");
  fs::create_symlink(logs / "real.log", logs / "inside.log");
  fs::create_directories(elsewhere / "dir.log");
  fs::create_symlink(elsewhere / "dir.log", logs / "folder.log");
  setAge(logs / "real.log", 5);

  RecentLogs r = readRecentLogs(fivem.str(), kMaxLogs);
  ASSERT_TRUE(r.logs);
  ASSERT_EQ(r.logs->size(), 1u);
  EXPECT_EQ((*r.logs)[0].file, "real.log");
  EXPECT_EQ((*r.logs)[0].snippet, "real error");
  for (const char* name : {"outside.log", "inside.log"}) {
    auto tail = readTailText((logs / name).string(), kLogTailBytes);
    EXPECT_FALSE(tail) << name;
  }

  TempDir linked;
  writeFile(elsewhere / "logs" / "x.log", "secret error\n");
  fs::create_symlink(elsewhere / "logs", linked / "logs");
  RecentLogs viaLink = readRecentLogs(linked.str(), kMaxLogs);
  EXPECT_EQ(viaLink.dir, (linked / "logs").string());
  EXPECT_FALSE(viaLink.logs);
}

TEST(RecentLogs, NullWithoutAFolderEmptyWithoutLogs) {
  EXPECT_FALSE(readRecentLogs("", 3).logs);
  EXPECT_EQ(readRecentLogs("", 3).dir, "");
  TempDir fivem;
  RecentLogs none = readRecentLogs(fivem.str(), 3);
  EXPECT_EQ(none.dir, (fivem / "logs").string());
  EXPECT_FALSE(none.logs);
  fs::create_directories(fivem / "logs");
  RecentLogs empty = readRecentLogs(fivem.str(), 3);
  ASSERT_TRUE(empty.logs);
  EXPECT_TRUE(empty.logs->empty());
}

TEST(DiagRatings, DiskSpaceAndGateTimes) {
  const std::uint64_t gb = 1ull << 30;
  struct Disk {
    std::uint64_t bytes;
    const char* status;
    const char* detail;
  };
  const Disk disks[] = {{gb * 49 / 10, "err", "4.9 GB tersedia"},
                        {gb * 5, "warn", "5.0 GB tersedia"},
                        {gb * 15 - 1, "warn", "15.0 GB tersedia"},
                        {gb * 15, "ok", "15.0 GB tersedia"},
                        {0, "err", "0.0 GB tersedia"}};
  for (const Disk& d : disks) {
    DiagCheck c = diskCheck(d.bytes);
    EXPECT_EQ(c.name, "Ruang Disk FiveM");
    EXPECT_EQ(c.status, d.status) << d.bytes;
    EXPECT_EQ(c.detail, d.detail) << d.bytes;
  }
  struct Gate {
    Result<double> probe;
    const char* status;
    const char* detail;
  };
  const Gate gates[] = {
      {119.6, "ok", "h.example — terhubung (120 ms)"},
      {120.0, "warn", "h.example — terhubung (120 ms)"},
      {0.25, "ok", "h.example — terhubung (0 ms)"},
      {Result<double>(fail("Connection refused")), "err", "h.example — gagal (Connection refused)"},
  };
  for (const Gate& g : gates) {
    DiagCheck c = gateCheck("Main", "h.example", g.probe);
    EXPECT_EQ(c.name, "Gate Main");
    EXPECT_EQ(c.status, g.status) << g.detail;
    EXPECT_EQ(c.detail, g.detail);
  }
}

}  // namespace
}  // namespace dalvo
