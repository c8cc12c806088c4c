// Unpacking real zip files: the wrapping folder cut off, the unsafe-name corpus
// (nothing is written when one entry is bad), CRC and size checks under every
// method, archives of other tools (Python, 7-Zip's LZMA), duplicate names,
// links in the target, entries cut short, Zip64 from Info-ZIP, and the
// progress it reports.
#include "cache/extract.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "support/case_name.h"
#include "support/fake_clock.h"
#include "support/host.h"
#include "support/process.h"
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
using namespace std::chrono_literals;

// An archive as Python's zipfile writes it: the methods it knows (0 stored,
// 8 deflate, 12 bzip2, 14 LZMA with an end marker), and a name given twice
// written twice.
struct PyEntry {
  std::string name;
  std::string content;
  int method = 8;
};

void pythonZip(const std::string& zip, const std::vector<PyEntry>& entries) {
  static const char* const kScript =
      "import sys, warnings, zipfile\n"
      "warnings.simplefilter('ignore')\n"
      "a = sys.argv[2:]\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for i in range(0, len(a), 3):\n"
      "        with open(a[i + 2], 'rb') as f:\n"
      "            z.writestr(zipfile.ZipInfo(a[i]), f.read(), compress_type=int(a[i + 1]))\n";
  std::vector<std::string> argv{"/usr/bin/python3", "-c", kScript, zip};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string content = zip + ".in" + std::to_string(i);
    writeFile(content, entries[i].content);
    argv.insert(argv.end(), {entries[i].name, std::to_string(entries[i].method), content});
  }
  testing::Process python(argv);
  ASSERT_EQ(python.wait(60s), 0);
}

// A field of an entry's local header and of its central directory record:
// its offset in each and its width in bytes.
struct Field {
  std::size_t local, central, width;
};
constexpr Field kFlags{6, 8, 2}, kMethod{8, 10, 2}, kCrc{14, 16, 4}, kSize{22, 24, 4};

// The little-endian number of width bytes at offset at.
std::uint32_t fieldOf(const std::string& zip, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t b = 0; b < width; ++b) v |= std::uint32_t(std::uint8_t(zip[at + b])) << (8 * b);
  return v;
}

// Sets field in both records of the entry named name.
void patchField(std::string& zip, const std::string& name, Field f, std::uint32_t value) {
  int patched = 0;
  auto patchRecord = [&](const std::string& magic, std::size_t nameLenAt, std::size_t nameAt,
                         std::size_t fieldAt) {
    for (auto p = zip.find(magic); p != std::string::npos; p = zip.find(magic, p + 1)) {
      if (fieldOf(zip, p + nameLenAt, 2) != name.size() ||
          zip.compare(p + nameAt, name.size(), name))
        continue;
      for (std::size_t b = 0; b < f.width; ++b) zip[p + fieldAt + b] = char(value >> (8 * b));
      ++patched;
      return;
    }
  };
  patchRecord(std::string("PK\3\4", 4), 26, 30, f.local);
  patchRecord(std::string("PK\1\2", 4), 28, 46, f.central);
  ASSERT_EQ(patched, 2) << name;
}

// The field as the central directory holds it.
std::uint32_t centralField(const std::string& zip, const std::string& name, Field f) {
  for (auto p = zip.find("PK\1\2"); p != std::string::npos; p = zip.find("PK\1\2", p + 1)) {
    if (fieldOf(zip, p + 28, 2) == name.size() && zip.compare(p + 46, name.size(), name) == 0)
      return fieldOf(zip, p + f.central, f.width);
  }
  ADD_FAILURE() << name;
  return 0;
}

// An LZMA entry as 7-Zip writes it: the LZMA SDK version, the length of the
// properties, the properties, and a stream with no end marker (the size in
// the directory ends it).
std::string lzmaWithoutEndMarker(const std::string& plain) {
  lzma_options_lzma opts;
  lzma_lzma_preset(&opts, 6);
  opts.ext_flags = 0;  // no end marker
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opts}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
  std::string out(plain.size() + plain.size() / 2 + 4096, '\0');
  s.next_in = reinterpret_cast<const std::uint8_t*>(plain.data());
  s.avail_in = plain.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  std::string head = {char(16), char(2), char(5), char(0)};
  head += char((opts.pb * 5 + opts.lp) * 9 + opts.lc);
  for (int b = 0; b < 4; ++b) head += char(opts.dict_size >> (8 * b));
  return head + out;
}

// Text that takes several chunks and compresses to a varied stream.
std::string payload(std::size_t size, int seed) {
  std::string s;
  for (int i = seed; s.size() < size; ++i) s += std::to_string(i * 7919 % 100003) + ";";
  s.resize(size);
  return s;
}

class ExtractTest : public ::testing::Test {
 protected:
  std::string archive() const { return (dir_ / "in.zip").string(); }
  fs::path target() const { return dir_ / "FiveM.app" / "data" / "server-cache-priv"; }
  Status extract(int threads = 1) {
    events_.clear();
    return extractZipWithProgress(
        stop_.get_token(), archive(), target().string(),
        [this](const ExtractProgress& p) {
          events_.push_back(p);
          if (onEvent_) onEvent_(p);
        },
        clock_, threads);
  }
  // The progress never passed the stated total.
  void expectBoundedProgress() {
    for (const auto& e : events_) EXPECT_LE(e.done, e.total) << e.current;
  }
  TempDir dir_;
  FakeClock clock_;
  std::stop_source stop_;
  std::function<void(const ExtractProgress&)> onEvent_;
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
                      // What Windows reads otherwise than written: a device,
                      // a stream, a name whose trailing dot or space it drops.
                      UnsafeCase{"device name", {"server-cache-priv/CON.bin", "evil"}},
                      UnsafeCase{"device as a folder", {"a/lpt1/x.bin", "evil"}},
                      UnsafeCase{"stream", {"a/x.bin:hidden", "evil"}},
                      UnsafeCase{"trailing dot", {"a/x.bin.", "evil"}},
                      UnsafeCase{"trailing space in a folder", {"a /x.bin", "evil"}},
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
  if (testing::kWindowsBuild) GTEST_SKIP() << "the archive is Info-ZIP's; no Info-ZIP here";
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

// Archives made by other tools: LZMA is decoded here (with the end marker
// Python writes, or without it as 7-Zip writes it), bzip2 through libzip.
struct MethodCase {
  std::string name;
  std::function<void(const std::string& zip, const std::vector<PyEntry>& files)> make;
};

class OtherTools : public ExtractTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(OtherTools, ExtractInParallel) {
  if (testing::kWindowsBuild && GetParam().name.starts_with("python"))
    GTEST_SKIP() << "the archive is Python's; no Python here";
  std::vector<PyEntry> files{{"server-cache-priv/db/a.bin", payload(300000, 1)},
                             {"server-cache-priv/db/empty.bin", ""},
                             {"server-cache-priv/b.bin", payload(3000, 2)},
                             {"server-cache-priv/c/d/e.bin", payload(70000, 3)}};
  GetParam().make(archive(), files);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  Status s = extract(2);
  ASSERT_TRUE(s.ok()) << s.error();
  for (const auto& f : files)
    EXPECT_EQ(readFile(target() / f.name.substr(std::string("server-cache-priv/").size())),
              f.content)
        << f.name;
  EXPECT_EQ(events_.back().state, "done");
  EXPECT_EQ(events_.back().done, 373000);
  EXPECT_EQ(events_.back().total, 373000);
}

std::function<void(const std::string&, const std::vector<PyEntry>&)> withPython(int method) {
  return [method](const std::string& zip, std::vector<PyEntry> files) {
    for (auto& f : files) f.method = method;
    pythonZip(zip, files);
  };
}

void sevenZipStyleLzma(const std::string& zip, const std::vector<PyEntry>& files) {
  std::vector<ZipEntry> stored;
  for (const auto& f : files)
    stored.push_back({f.name, lzmaWithoutEndMarker(f.content), false, true});
  writeZip(zip, stored);
  std::string bytes = readFile(zip);
  for (const auto& f : files) {
    patchField(bytes, f.name, kMethod, 14);
    patchField(bytes, f.name, kSize, static_cast<std::uint32_t>(f.content.size()));
    patchField(bytes, f.name, kCrc,
               crc32(0, reinterpret_cast<const Bytef*>(f.content.data()),
                     static_cast<uInt>(f.content.size())));
  }
  writeFile(zip, bytes);
}

INSTANTIATE_TEST_SUITE_P(Methods, OtherTools,
                         ::testing::Values(MethodCase{"python LZMA", withPython(14)},
                                           MethodCase{"python bzip2", withPython(12)},
                                           MethodCase{"LZMA without end marker",
                                                      sevenZipStyleLzma}),
                         testing::CaseName());

// What no reader here decodes is refused by the name pass, before the first
// byte is written, in the player's language.
struct RefusedCase {
  std::string name;
  Field field;
  std::uint32_t (*change)(std::uint32_t);  // the field's new value from its old one
  std::string message;
};

class RefusedMethods : public ExtractTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedMethods, WriteNothing) {
  const RefusedCase& c = GetParam();
  writeZip(archive(),
           {{"good.txt", "fine"}, {"sub/bad.bin", payload(5000, 4)}, {"after.txt", "x"}});
  std::string bytes = readFile(archive());
  patchField(bytes, "sub/bad.bin", c.field, c.change(centralField(bytes, "sub/bad.bin", c.field)));
  writeFile(archive(), bytes);
  Status s = extract(2);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), c.message + " di dalam zip: sub/bad.bin");
  EXPECT_TRUE(fs::is_empty(target()));
  EXPECT_TRUE(events_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedMethods,
    ::testing::Values(RefusedCase{"Deflate64", kMethod, [](std::uint32_t) { return 9u; },
                                  "metode kompresi Deflate64 tidak didukung"},
                      RefusedCase{"XZ", kMethod, [](std::uint32_t) { return 95u; },
                                  "metode kompresi XZ tidak didukung"},
                      RefusedCase{"ZipCrypto", kFlags,
                                  [](std::uint32_t flags) { return flags | 1u; },
                                  "file terenkripsi (ZipCrypto) tidak didukung"}),
    testing::CaseName());

// An entry whose data holds another size than the directory states, under
// every method: it stops at the stated size and fails with its name; the
// progress never runs past the total.
struct SizeCase {
  std::string name;
  int method;
  std::int64_t stated;  // < 0: that many bytes more than it holds
};

class LyingSize : public ExtractTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LyingSize, FailsTheEntryAndKeepsNothingOfIt) {
  if (testing::kWindowsBuild) GTEST_SKIP() << "the archive is Python's; no Python here";
  const SizeCase& c = GetParam();
  const std::string big(1 << 20, 'z');  // four chunks; packed, a few hundred bytes
  ASSERT_NO_FATAL_FAILURE(pythonZip(archive(), {{"big.bin", big, c.method}}));
  std::string bytes = readFile(archive());
  patchField(
      bytes, "big.bin", kSize,
      static_cast<std::uint32_t>(c.stated >= 0 ? c.stated : std::int64_t(big.size()) - c.stated));
  writeFile(archive(), bytes);
  Status s = extract();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("gagal membaca big.bin dari zip: ", 0), 0u) << s.error();
  EXPECT_TRUE(s.error().ends_with(", arsip rusak")) << s.error();
  EXPECT_TRUE(fs::is_empty(target()));
  expectBoundedProgress();
}

INSTANTIATE_TEST_SUITE_P(Methods, LyingSize,
                         ::testing::Values(SizeCase{"stored", 0, 1000},
                                           SizeCase{"deflate", 8, 1000},
                                           SizeCase{"bzip2", 12, 1000}, SizeCase{"LZMA", 14, 1000},
                                           SizeCase{"bzip2 holding less", 12, -4096},
                                           SizeCase{"LZMA holding less", 14, -4096}),
                         testing::CaseName());

// An LZMA entry asking for a window beyond what a reader may take fails by
// itself instead of taking the memory.
TEST_F(ExtractTest, AnOversizedLzmaWindowIsRefused) {
  if (testing::kWindowsBuild) GTEST_SKIP() << "the archive is Python's; no Python here";
  ASSERT_NO_FATAL_FAILURE(pythonZip(archive(), {{"huge.bin", "small", 14}}));
  std::string bytes = readFile(archive());
  patchField(bytes, "huge.bin", kSize, 1u << 30);
  const auto local = bytes.find("PK\3\4");
  const auto data = local + 30 + fieldOf(bytes, local + 26, 2) + fieldOf(bytes, local + 28, 2);
  for (int b = 0; b < 4; ++b) bytes[data + 5 + b] = char((1u << 30) >> (8 * b));  // the window
  writeFile(archive(), bytes);
  Status s = extract();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("gagal membuka huge.bin di dalam zip: jendela LZMA ", 0), 0u)
      << s.error();
  EXPECT_TRUE(s.error().ends_with(" MiB terlalu besar")) << s.error();
  EXPECT_TRUE(fs::is_empty(target()));
}

// Two entries on one file: the same name, or names that one file system
// takes for the same file. The name pass refuses them before any write.
struct DuplicateCase {
  std::string name;
  std::vector<PyEntry> entries;
  std::string message;
};

class DuplicateNames : public ExtractTest, public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(DuplicateNames, AreRefusedBeforeAnyWrite) {
  std::set<std::string> names;
  bool repeats = false;
  for (const PyEntry& e : GetParam().entries) repeats |= !names.insert(e.name).second;
  if (repeats) {
    // libzip keeps one entry a name; Python's zipfile writes both.
    if (testing::kWindowsBuild) GTEST_SKIP() << "the archive is Python's; no Python here";
    ASSERT_NO_FATAL_FAILURE(pythonZip(archive(), GetParam().entries));
  } else {
    std::vector<ZipEntry> entries;
    for (const PyEntry& e : GetParam().entries) entries.push_back({e.name, e.content});
    writeZip(archive(), entries);
  }
  Status s = extract(2);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), GetParam().message);
  EXPECT_TRUE(fs::is_empty(target()));
  EXPECT_TRUE(events_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateNames,
    ::testing::Values(
        DuplicateCase{
            "the same name twice",
            {{"first.txt", "1"}, {"same.bin", std::string(3 << 20, 'A')}, {"same.bin", "BBBBBBB"}},
            "nama file ganda di dalam zip: same.bin"},
        DuplicateCase{"letter case",
                      {{"a/b.bin", "1"}, {"x.txt", "2"}, {"A/B.bin", "3"}},
                      "nama file ganda di dalam zip: A/B.bin (sama dengan a/b.bin)"},
        DuplicateCase{"separators and a dot",
                      {{"./a/b.bin", "1"}, {"x.txt", "2"}, {"a\\b.bin", "3"}},
                      "nama file ganda di dalam zip: a\\b.bin (sama dengan ./a/b.bin)"},
        DuplicateCase{"a file and a folder",
                      {{"a/b", "1"}, {"x.txt", "2"}, {"a/b/", ""}},
                      "nama file ganda di dalam zip: a/b/ (sama dengan a/b)"},
        DuplicateCase{"after the prefix is cut",
                      {{"./Server-Cache-Priv/a.bin", "1"},
                       {"server-cache-priv/x.txt", "2"},
                       {"server-cache-priv\\A.bin", "3"}},
                      "nama file ganda di dalam zip: server-cache-priv\\A.bin (sama dengan "
                      "./Server-Cache-Priv/a.bin)"}),
    testing::CaseName());

TEST_F(ExtractTest, AFolderListedTwiceIsHarmless) {
  writeZip(archive(), {{"x.txt", ""}, {"d/", ""}, {"D/", ""}, {"d/f.bin", "f"}});
  Status s = extract();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(readFile(target() / "d" / "f.bin"), "f");
}

// Links already inside the target: one where a file goes is replaced by the
// new file; one on the folder path of an entry refuses the archive before
// the first write. The target itself may be a link.
struct LinkCase {
  std::string name;
  std::string link;       // below the target, pointing outside
  bool toFolder;          // the link points to a folder (else to a file)
  std::string entry;      // written after "first.txt"
  std::string refusedAt;  // the link named by the refusal; empty: extracted
};

class LinksInTarget : public ExtractTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinksInTarget, AreNeverWrittenThrough) {
  if (testing::kWindowsBuild) GTEST_SKIP() << "no symbolic links here";
  const LinkCase& c = GetParam();
  const fs::path outside = dir_ / "outside";
  writeFile(outside / "victim.txt", "keep");
  fs::create_directories((target() / c.link).parent_path());
  if (c.toFolder) {
    fs::create_directory_symlink(outside, target() / c.link);
  } else {
    fs::create_symlink(outside / "victim.txt", target() / c.link);
  }
  writeZip(archive(), {{"first.txt", "1"}, {c.entry, "new"}});
  Status s = extract(2);
  EXPECT_EQ(readFile(outside / "victim.txt"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  if (c.refusedAt.empty()) {
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_FALSE(fs::is_symlink(target() / c.entry));
    EXPECT_EQ(readFile(target() / c.entry), "new");
    return;
  }
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "folder " + (target() / c.refusedAt).string() +
                " adalah tautan (symlink); ekstraksi tidak menulis lewat tautan: " + c.entry);
  EXPECT_FALSE(fs::exists(target() / "first.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinksInTarget,
    ::testing::Values(LinkCase{"where a file goes", "c.bin", false, "c.bin", ""},
                      LinkCase{"where a folder goes", "sub", true, "sub/victim.txt", "sub"},
                      LinkCase{"deeper on the path", "a/b", true, "a/b/c/victim.txt", "a/b"},
                      LinkCase{"where a folder entry goes", "sub", true, "sub/", "sub"}),
    testing::CaseName());

TEST_F(ExtractTest, TheTargetItselfMayBeALink) {
  if (testing::kWindowsBuild) GTEST_SKIP() << "no symbolic links here";
  fs::create_directories(dir_ / "other-drive");
  fs::create_directories(target().parent_path());
  fs::create_directory_symlink(dir_ / "other-drive", target());
  writeZip(archive(), {{"x/y.bin", "y"}, {"z.bin", "z"}});
  Status s = extract();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(readFile(dir_ / "other-drive" / "x" / "y.bin"), "y");
  EXPECT_EQ(readFile(dir_ / "other-drive" / "z.bin"), "z");
}

// An entry is written under a temporary name and renamed into place whole:
// while it is written, its final name holds the old file.
TEST_F(ExtractTest, AnEntryAppearsUnderItsNameOnlyWhenWhole) {
  writeFile(target() / "big.bin", "old");
  writeZip(archive(), {{"big.bin", payload(3 << 19, 5)}});
  int seen = 0;
  onEvent_ = [&](const ExtractProgress& p) {
    clock_.advance(200ms);  // every chunk reports
    if (p.state != "extracting") return;
    ++seen;
    EXPECT_EQ(readFile(target() / "big.bin"), "old") << p.done;
  };
  ASSERT_TRUE(extract().ok());
  EXPECT_GT(seen, 3);
  EXPECT_EQ(readFile(target() / "big.bin"), payload(3 << 19, 5));
  EXPECT_TRUE(testing::tempLeftovers(target()).empty());
}

// An entry cut short (Quit between two chunks, a full disk) leaves the file
// it replaces as it was, and no temporary file.
struct CutCase {
  std::string name;
  bool quit;          // else the disk fills up
  std::string error;  // the start of the error
};

class CutShort : public ExtractTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutShort, LeavesTheOldFileWhole) {
  if (!GetParam().quit && !testing::FileSizeLimit::available())
    GTEST_SKIP() << "no way to fill the disk for this process here";
  writeFile(target() / "big.bin", "old");
  writeZip(archive(), {{"big.bin", payload(3 << 19, 6)}});
  if (GetParam().quit) {
    onEvent_ = [&](const ExtractProgress& p) {
      if (p.state == "extracting") stop_.request_stop();
    };
  }
  std::optional<testing::FileSizeLimit> disk;
  if (!GetParam().quit) disk.emplace(1 << 19);
  Status s = extract();
  disk.reset();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind(GetParam().error, 0), 0u) << s.error();
  EXPECT_EQ(readFile(target() / "big.bin"), "old");
  EXPECT_TRUE(testing::tempLeftovers(target()).empty());
  if (GetParam().quit) {
    ASSERT_FALSE(events_.empty());
    EXPECT_LT(events_.back().done, 3 << 19);  // stopped between chunks
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CutShort,
                         ::testing::Values(CutCase{"quit", true, "ekstraksi dibatalkan"},
                                           CutCase{"disk full", false, "menulis "}),
                         testing::CaseName());

}  // namespace
}  // namespace dalvo::cache
