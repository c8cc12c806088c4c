// Unpacking real zip files: the wrapping folder cut off, the unsafe-name corpus
// (nothing is written when one entry is bad), CRC checks, Zip64 from
// Info-ZIP, and the progress it reports.
#include "cache/extract.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/case_name.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace dalvo::cache {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using testing::writeZip;
using testing::ZipEntry;

class ExtractTest : public ::testing::Test {
 protected:
  std::string archive() const { return (dir_ / "in.zip").string(); }
  fs::path target() const { return dir_ / "FiveM.app" / "data" / "server-cache-priv"; }
  Status extract(int threads = 1) {
    events_.clear();
    return extractZipWithProgress(
        {}, archive(), target().string(),
        [this](const ExtractProgress& p) { events_.push_back(p); }, clock_, threads);
  }
  TempDir dir_;
  FakeClock clock_;
  std::vector<ExtractProgress> events_;
};

TEST_F(ExtractTest, WrapperFoldersAreCutAndProgressEndsDone) {
  writeZip(archive(), {{"pack/", ""},
                       {"pack/server-cache-priv/", ""},
                       {"pack/server-cache-priv/a/b.bin", std::string(3000, 'b')},
                       {"pack/Server-Cache-Priv/c.bin", "cc"}});
  writeFile(target() / "keep.txt", "mine");
  writeFile(target() / "c.bin", "old");
  ASSERT_TRUE(extract().ok());
  EXPECT_EQ(readFile(target() / "a" / "b.bin"), std::string(3000, 'b'));
  EXPECT_EQ(readFile(target() / "c.bin"), "cc");       // overwritten
  EXPECT_EQ(readFile(target() / "keep.txt"), "mine");  // left alone
  EXPECT_FALSE(fs::exists(target() / "pack"));
  ASSERT_EQ(events_.size(), 2u);  // the first chunk reports; the clock never moves after it
  EXPECT_EQ(events_[0].state, "extracting");
  EXPECT_EQ(events_[0].total, 3002);
  EXPECT_EQ(events_[0].current, "b.bin");
  EXPECT_EQ(events_[0].message, "Mengekstrak: b.bin");
  EXPECT_EQ(events_[1].state, "done");
  EXPECT_EQ(events_[1].done, 3002);
  EXPECT_EQ(events_[1].percent, 100);
  EXPECT_EQ(events_[1].message, "Ekstraksi cache selesai.");
}

TEST_F(ExtractTest, LeadingSlashStaysInsideTheTarget) {
  writeZip(archive(), {{"/data/server-cache-priv/x", "1"}, {"data/server-cache-priv/y", "2"}});
  ASSERT_TRUE(extract().ok());
  // The prefix is compared before the slashes go, so the first keeps its folders.
  EXPECT_EQ(readFile(target() / "data" / "server-cache-priv" / "x"), "1");
  EXPECT_EQ(readFile(target() / "y"), "2");
}

struct UnsafeCase {
  std::string name;
  ZipEntry bad;
};

class UnsafeEntries : public ExtractTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeEntries, WriteNothingAtAll) {
  const UnsafeCase& c = GetParam();
  writeZip(archive(), {{"good.txt", "fine"}, c.bad, {"after.txt", "x"}});
  Status s = extract();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "jalur file tidak aman di dalam zip: " + c.bad.name);
  EXPECT_TRUE(fs::is_empty(target()));
  EXPECT_FALSE(fs::exists(dir_ / "FiveM.app" / "data" / "x.dll"));
  EXPECT_FALSE(fs::exists(dir_ / "x.dll"));
  EXPECT_TRUE(events_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, UnsafeEntries,
    ::testing::Values(UnsafeCase{"parent", {"../x.dll", "evil"}},
                      UnsafeCase{"parent with backslash", {"..\\x.dll", "evil"}},
                      UnsafeCase{"climbing from a folder", {"a/../../x.dll", "evil"}},
                      UnsafeCase{"dot dot at the end", {"a/..", "evil"}},
                      UnsafeCase{"drive letter", {"C:/x.dll", "evil"}},
                      UnsafeCase{"drive letter backslash", {"C:\\x.dll", "evil"}},
                      UnsafeCase{"symbolic link", {"link", "/etc", true}},
                      UnsafeCase{"relative symbolic link", {"up", "../..", true}}),
    testing::CaseName());

// One damaged entry among whole ones, read by one worker or by two through
// the shared archive handle: stored bytes that no longer match their CRC-32,
// or a deflate stream with a flipped byte (a broken stream or a CRC
// mismatch, whichever the byte causes).
struct DamageCase {
  std::string name;
  bool stored;
  int threads;
};

class DamagedEntry : public ExtractTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedEntry, FailsWithItsNameAndIsNotLeftBehind) {
  const DamageCase& c = GetParam();
  std::string payload;
  for (int i = 0; payload.size() < 60000; ++i) payload += std::to_string(i * 7919 % 100003) + ";";
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 6; ++i)
    entries.push_back(
        {"ok" + std::to_string(i) + ".bin", payload + std::to_string(i), false, c.stored});
  entries.insert(entries.begin() + 3, ZipEntry{"bad.bin", payload, false, c.stored});
  writeZip(archive(), entries);
  std::string bytes = readFile(archive());
  // The damaged byte: midway between bad.bin's local name and the next header.
  const auto name = bytes.find("bad.bin");
  const auto next = bytes.find("PK", name);
  ASSERT_NE(next, std::string::npos);
  bytes[(name + next) / 2] ^= 0x5a;
  writeFile(archive(), bytes);

  Status s = extract(c.threads);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("gagal membaca bad.bin dari zip: ", 0), 0u) << s.error();
  if (c.stored) {
    EXPECT_EQ(s.error(), "gagal membaca bad.bin dari zip: CRC tidak cocok, arsip rusak");
  }
  EXPECT_TRUE(s.error().ends_with(", arsip rusak")) << s.error();
  EXPECT_FALSE(fs::exists(target() / "bad.bin"));
  for (int i = 0; i < 6; ++i) {
    const fs::path ok = target() / ("ok" + std::to_string(i) + ".bin");
    // Entries may stop unwritten after the failure, never half-written.
    if (fs::exists(ok)) {
      EXPECT_EQ(readFile(ok), payload + std::to_string(i));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedEntry,
                         ::testing::Values(DamageCase{"stored", true, 1},
                                           DamageCase{"stored two workers", true, 2},
                                           DamageCase{"deflated", false, 1},
                                           DamageCase{"deflated two workers", false, 2}),
                         testing::CaseName());

TEST_F(ExtractTest, NotAZip) {
  writeFile(archive(), "this is not a zip");
  Status s = extract();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("file zip tidak valid: ", 0), 0u) << s.error();
}

TEST_F(ExtractTest, EmptyArchiveReportsOnlyDone) {
  writeFile(archive(), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ASSERT_TRUE(extract().ok());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].state, "done");
  EXPECT_EQ(events_[0].total, 0);
  EXPECT_EQ(events_[0].percent, 100);
}

TEST_F(ExtractTest, Zip64FromInfoZipInParallel) {
  // Info-ZIP's -fz forces Zip64 records even for small files.
  const fs::path src = dir_ / "src";
  for (int i = 0; i < 40; ++i)
    writeFile(src / "server-cache-priv" / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i)),
              std::string(10000 + i, char('a' + i % 26)));
  std::string cmd = "cd '" + src.string() + "' && zip -q -r -fz '" + archive() + "' .";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(extract(2).ok());
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(readFile(target() / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i))),
              std::string(10000 + i, char('a' + i % 26)));
  EXPECT_EQ(events_.back().state, "done");
  EXPECT_EQ(events_.back().done, events_.back().total);
}

}  // namespace
}  // namespace dalvo::cache
