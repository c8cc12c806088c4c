// The streamed output file of downloads: every byte lands where it belongs
// whatever the pieces, a resumed file goes on where it stopped, a write
// error is never swallowed by the buffer, and a long file does not stay in
// the page cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

using testing::TempDir;

// Bytes that differ at every position a misplaced piece could land on.
std::string pattern(std::size_t size, std::size_t seed = 0) {
  std::string s(size, '\0');
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

std::string contents(const std::string& path) {
  return platform::readFile(path, std::size_t(1) << 30).value();
}

void writeInPieces(platform::OutputFile& out, std::string_view bytes, std::size_t piece) {
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    ASSERT_TRUE(out.write(bytes.substr(at, piece)).ok());
}

TEST(OutputFile, BytesLandInOrderWhateverThePiecesAndAResumeGoesOnWhereItStopped) {
  TempDir dir;
  const std::string path = (dir / "DalvoCache.zip").string();
  // Around the 1 MiB buffer and the 16 MiB write-behind step.
  const std::string whole = pattern((18 << 20) + 12345);
  const std::string older = pattern(whole.size() + 4096, 9);
  struct Case {
    std::size_t piece;
    std::size_t resumeAt;  // 0: one writer from the start
  } cases[] = {
      {1 << 14, 0},
      {(1 << 20) - 1, 0},
      {1 << 20, 0},
      {(1 << 20) + 1, 0},
      {5 << 20, 0},
      {16384, (3 << 20) + 7},
      {(2 << 20) + 3, (17 << 20) + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("piece " + std::to_string(c.piece) + ", resume at " + std::to_string(c.resumeAt));
    // A longer file from before: create truncates it.
    ASSERT_TRUE(platform::replaceFile(path, older).ok());
    std::string_view rest = whole;
    if (c.resumeAt > 0) {
      auto first = platform::OutputFile::create(path, 0644);
      ASSERT_TRUE(first.ok()) << first.error();
      writeInPieces(**first, rest.substr(0, c.resumeAt), c.piece);
      ASSERT_TRUE((*first)->close().ok());
      ASSERT_EQ(std::filesystem::file_size(path), c.resumeAt);
      rest.remove_prefix(c.resumeAt);
    }
    auto out = c.resumeAt > 0 ? platform::OutputFile::resume(path, c.resumeAt)
                              : platform::OutputFile::create(path, 0644);
    ASSERT_TRUE(out.ok()) << out.error();
    writeInPieces(**out, rest, c.piece);
    ASSERT_TRUE((*out)->close().ok());
    const std::string got = contents(path);
    ASSERT_EQ(got.size(), whole.size());
    EXPECT_TRUE(got == whole);
  }
}

TEST(OutputFile, AWriteErrorHeldInTheBufferIsReportedByClose) {
  // /dev/full takes the open and refuses every byte with ENOSPC.
  auto out = platform::OutputFile::resume("/dev/full", 0);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE((*out)->write("small enough to sit in the buffer").ok());
  Status closed = (*out)->close();
  ASSERT_FALSE(closed.ok());
  EXPECT_NE(closed.error().find("/dev/full"), std::string::npos) << closed.error();
}

TEST(OutputFile, BytesLeftByAFailedWriteGoOutInOrderWhenCloseTriesAgain) {
  // A file size limit makes one write stop part way, and the next one fail.
  TempDir dir;
  const std::string path = (dir / "DalvoCache.zip").string();
  const std::string whole = pattern((2 << 20) + 777);
  auto out = platform::OutputFile::create(path, 0644);
  ASSERT_TRUE(out.ok()) << out.error();
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  limited.rlim_cur = (1 << 20) + 4096 + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  bool failed = false;
  for (std::size_t at = 0; at < whole.size() && !failed; at += 4096)
    failed = !(*out)->write(std::string_view(whole).substr(at, 4096)).ok();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldSignal);
  ASSERT_TRUE(failed);
  // The second buffer-full was cut part way; close() writes the rest of it.
  ASSERT_TRUE((*out)->close().ok());
  const std::string got = contents(path);
  ASSERT_EQ(got.size(), std::size_t{2} << 20);
  EXPECT_TRUE(got == whole.substr(0, got.size())) << "bytes out of order after the failed write";
}

TEST(OutputFile, OpenFailuresNameThePath) {
  TempDir dir;
  const std::string missing = (dir / "none" / "DalvoCache.zip").string();
  const auto named = [&](const Result<std::unique_ptr<platform::OutputFile>>& result) {
    return !result.ok() && result.error().find(missing) != std::string::npos;
  };
  EXPECT_TRUE(named(platform::OutputFile::create(missing, 0644)));
  EXPECT_TRUE(named(platform::OutputFile::resume(missing, 10)));
}

// Pages of path held in the page cache.
std::size_t residentBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  ::fstat(fd, &st);
  std::size_t resident = 0;
  if (st.st_size > 0) {
    void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> in((static_cast<std::size_t>(st.st_size) + page - 1) / page);
    if (map != MAP_FAILED && ::mincore(map, static_cast<std::size_t>(st.st_size), in.data()) == 0)
      for (unsigned char c : in) resident += (c & 1) ? static_cast<std::size_t>(page) : 0;
    if (map != MAP_FAILED) ::munmap(map, static_cast<std::size_t>(st.st_size));
  }
  ::close(fd);
  return resident;
}

TEST(OutputFile, ALongFileLeavesOnlyItsNewestStepsInThePageCache) {
  TempDir dir;
  struct statfs fsInfo {};
  ASSERT_EQ(::statfs(dir.str().c_str(), &fsInfo), 0);
  if (fsInfo.f_type == 0x01021994 /* tmpfs: its pages are the file */)
    GTEST_SKIP() << "the temporary folder is in memory";
  const std::string path = (dir / "DalvoCache.zip").string();
  auto out = platform::OutputFile::create(path, 0644);
  ASSERT_TRUE(out.ok()) << out.error();
  const std::string piece = pattern(1 << 20);
  for (int i = 0; i < 640; ++i) ASSERT_TRUE((*out)->write(piece).ok());
  // At most the trailer's allowed lag and the step it is working on.
  EXPECT_LE(residentBytes(path), std::size_t{300} << 20);
  ASSERT_TRUE((*out)->close().ok());
  EXPECT_LE(residentBytes(path), std::size_t{1} << 20);
  EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t{640} << 20);
}

}  // namespace
}  // namespace dalvo
