// Whole-file reads and writes as Windows users meet them: a scanner that
// holds a freshly written file for a moment, profile folders with names
// beyond ASCII, cache trees deeper than the old 260-character limit, paths
// typed with forward slashes, and junctions that must be neither followed
// nor written through. A replace never leaves a torn or half-written file
// under the final name.
#include <windows.h>
// Needs windows.h first.
#include <gtest/gtest.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo {
namespace {

using platform::win::narrow;
using platform::win::widePath;

// Removes everything below path and path itself; links and junctions go as
// themselves, never what they point to. Long paths included.
void removeTree(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW e;
    HANDLE find = FindFirstFileW(widePath(path + "\\*").c_str(), &e);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = e.cFileName;
        if (name != L"." && name != L"..") removeTree(path + "\\" + narrow(name));
      } while (FindNextFileW(find, &e));
      FindClose(find);
    }
  }
  SetFileAttributesW(widePath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    RemoveDirectoryW(widePath(path).c_str());
  else
    DeleteFileW(widePath(path).c_str());
}

// A fresh folder in the temporary folder, removed with everything in it.
class Scratch {
 public:
  Scratch() : path_(platform::makePrivateTempFolder("dalvo-test-").value()) {}
  ~Scratch() { removeTree(path_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(const std::string& sub) const { return path_ + "\\" + sub; }
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

void makeDir(const std::string& path) {
  ASSERT_TRUE(CreateDirectoryW(widePath(path).c_str(), nullptr))
      << path << ": " << platform::win::lastErrorText();
}

// Written and read here with the plain calls, so a fault of the code under
// test cannot hide in its own check.
void put(const std::string& path, std::string_view bytes) {
  HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << ": " << platform::win::lastErrorText();
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
  CloseHandle(h);
}

std::string get(const std::string& path) {
  HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return out;
}

bool exists(const std::string& path) {
  return GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names in folder, sorted.
std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW e;
  HANDLE find = FindFirstFileW(widePath(folder + "\\*").c_str(), &e);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring name = e.cFileName;
    if (name != L"." && name != L"..") out.push_back(narrow(name));
  } while (FindNextFileW(find, &e));
  FindClose(find);
  std::sort(out.begin(), out.end());
  return out;
}

// Another program (a scanner) holding path open: it lets others read and
// write but not rename or delete, which is what stands in a replace's way.
class Holder {
 public:
  explicit Holder(const std::string& path)
      : h_(CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() { release(); }
  bool holding() const { return h_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE h_;
};

// Starts a thread that holds path open for 300 ms, as a scanner looking at
// a fresh file does; true once it holds it.
bool holdForAMoment(const std::string& path, std::thread& thread) {
  std::promise<bool> opened;
  std::future<bool> held = opened.get_future();
  thread = std::thread([path, opened = std::move(opened)]() mutable {
    Holder holder(path);
    opened.set_value(holder.holding());
    Sleep(300);
  });
  return held.get();
}

bool isReparsePoint(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Makes link a junction (mount point) to the folder target. False when the
// system refuses (Wine 8 does).
bool makeJunction(const std::string& link, const std::string& target) {
  if (!CreateDirectoryW(widePath(link).c_str(), nullptr)) return false;
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(platform::win::widen(target).c_str(), MAX_PATH, full, nullptr);
  const std::wstring print(full, n), substitute = L"\\??\\" + print;
  // The mount-point layout: tag, data length, reserved; then the offsets and
  // lengths (in bytes) of the two names, and both names, each zero-ended.
  const USHORT subBytes = static_cast<USHORT>(substitute.size() * 2);
  const USHORT printBytes = static_cast<USHORT>(print.size() * 2);
  const USHORT dataLength = 8 + subBytes + 2 + printBytes + 2;
  std::vector<char> buf(8 + dataLength, 0);
  const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
  const USHORT fields[] = {dataLength, 0, 0, subBytes, static_cast<USHORT>(subBytes + 2),
                           printBytes};
  std::memcpy(buf.data(), &tag, 4);
  std::memcpy(buf.data() + 4, fields, sizeof fields);
  std::memcpy(buf.data() + 16, substitute.data(), subBytes);
  std::memcpy(buf.data() + 16 + subBytes + 2, print.data(), printBytes);
  HANDLE h = CreateFileW(widePath(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD got = 0;
  const bool made = h != INVALID_HANDLE_VALUE &&
                    DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(),
                                    static_cast<DWORD>(buf.size()), nullptr, 0, &got, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!made || !isReparsePoint(link)) {
    RemoveDirectoryW(widePath(link).c_str());
    return false;
  }
  return true;
}

// A symbolic link to a file; false when the system refuses (without
// developer mode or the privilege, Windows does).
bool makeFileLink(const std::string& link, const std::string& target) {
  // Wine answers success and makes nothing: the entry is looked at.
  return CreateSymbolicLinkW(widePath(link).c_str(), platform::win::widen(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
         isReparsePoint(link);
}

// Each way a file is put in place under a name another program has open.
struct Placement {
  const char* name;
  Status (*place)(const std::string& dest, const std::string& bytes);
};

const Placement kPlacements[] = {
    {"replaceFile", [](const std::string& dest,
                       const std::string& bytes) { return platform::replaceFile(dest, bytes); }},
    {"StagedFile::commit",
     [](const std::string& dest, const std::string& bytes) -> Status {
       auto staged = platform::StagedFile::create(dest + ".part", 0644);
       if (!staged) return fail(staged.error());
       if (Status s = (*staged)->write(bytes); !s.ok()) return s;
       return (*staged)->commit(dest);
     }},
};

TEST(Replace, WaitsOutAProgramThatHoldsTheFileForAMoment) {
  Scratch dir;
  const std::string dest = dir / "CitizenFX.ini";
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    put(dest, "[Game]\r\nUpdateChannel=production\r\n");
    std::thread scanner;
    const bool held = holdForAMoment(dest, scanner);
    const Status placed = p.place(dest, "[Game]\r\nUpdateChannel=beta\r\n");
    scanner.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(get(dest), "[Game]\r\nUpdateChannel=beta\r\n");
    EXPECT_EQ(names(dir.str()), std::vector<std::string>{"CitizenFX.ini"});
  }
}

TEST(Replace, GivesUpOnAFileHeldLongerAndLeavesItWhole) {
  Scratch dir;
  const std::string dest = dir / "fivem.cfg";
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    put(dest, "bind keyboard F1 \"e dance\"\r\n");
    Holder holder(dest);
    ASSERT_TRUE(holder.holding());
    const Status placed = p.place(dest, "unbindall\r\n");
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error().rfind("rename " + dest, 0), 0u) << placed.error();
    EXPECT_NE(placed.error().find("another program may hold " + dest + " open"), std::string::npos)
        << placed.error();
    holder.release();
    EXPECT_EQ(get(dest), "bind keyboard F1 \"e dance\"\r\n");
    EXPECT_EQ(names(dir.str()), std::vector<std::string>{"fivem.cfg"});
  }
}

TEST(RenameNoReplace, WaitsOutAProgramThatHoldsTheSourceAndNeverReplaces) {
  Scratch dir;
  const std::string from = dir / "hud.rpf", to = dir / "hud.rpf.disabled";
  put(from, "mod");
  std::thread scanner;
  const bool held = holdForAMoment(from, scanner);
  auto renamed = platform::renameNoReplace(from, to);
  scanner.join();
  ASSERT_TRUE(held);
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_TRUE(*renamed);
  EXPECT_EQ(get(to), "mod");

  put(from, "another");
  renamed = platform::renameNoReplace(from, to);
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_FALSE(*renamed);
  EXPECT_EQ(get(to), "mod");
  EXPECT_EQ(get(from), "another");
}

// The read-only flag is the permission bits' form here: a file the user made
// read-only is still replaced (as a rename does elsewhere) and stays so.
TEST(Replace, AReadOnlyOrHiddenFileIsReplacedAndKeepsItsFlags) {
  Scratch dir;
  const std::string dest = dir / "gta5_settings.xml";
  for (DWORD flags : {DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_HIDDEN},
                      DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN}}) {
    SCOPED_TRACE(flags);
    SetFileAttributesW(widePath(dest).c_str(), FILE_ATTRIBUTE_NORMAL);
    put(dest, "old");
    ASSERT_TRUE(SetFileAttributesW(widePath(dest).c_str(), flags));
    const Status replaced = platform::replaceFile(dest, "new");
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_EQ(get(dest), "new");
    EXPECT_EQ(GetFileAttributesW(widePath(dest).c_str()) &
                  (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              flags);
    EXPECT_EQ(names(dir.str()), std::vector<std::string>{"gta5_settings.xml"});
  }
}

// Bytes that differ at every position a misplaced piece could land on.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// Every file operation on one folder: what it writes reads back, and the
// folder's total counts each file once. Names are as the caller typed them.
void exerciseFolder(const std::string& folder, char sep) {
  const std::string cfg = folder + sep + "fivem.cfg", zip = folder + sep + "DalvoCache.zip",
                    mod = folder + sep + "hud.rpf", log = folder + sep + "CitizenFX.log";
  ASSERT_TRUE(platform::replaceFile(cfg, "cl_nickname \"Dévi\"\r\n").ok());
  ASSERT_TRUE(platform::replaceFile(cfg, "cl_nickname \"Дмитрий\"\r\n").ok());
  auto read = platform::readFile(cfg, 1 << 20);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "cl_nickname \"Дмитрий\"\r\n");

  const std::string body = pattern((3 << 20) + 17);
  {
    auto out = platform::OutputFile::create(zip, 0644);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE((*out)->write(std::string_view(body).substr(0, 5000)).ok());
    ASSERT_TRUE((*out)->close().ok());
    auto resumed = platform::OutputFile::resume(zip, 5000);
    ASSERT_TRUE(resumed.ok()) << resumed.error();
    ASSERT_TRUE((*resumed)->write(std::string_view(body).substr(5000)).ok());
    ASSERT_TRUE((*resumed)->close().ok());
  }
  EXPECT_TRUE(get(zip) == body);

  platform::CopyFailure failure;
  auto staged = platform::copyToStaged(zip, mod + ".part", failure);
  ASSERT_TRUE(staged) << failure.text;
  auto placed = staged->commitIfFree(mod);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_TRUE(*placed);
  EXPECT_TRUE(get(mod) == body);

  put(log, "line one\r\nline two\r\n");
  auto tail = platform::readFileTail(log, 10);
  ASSERT_TRUE(tail.ok()) << tail.error();
  EXPECT_EQ(*tail, "line two\r\n");

  auto renamed = platform::renameNoReplace(mod, mod + ".disabled");
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_TRUE(*renamed);

  const std::int64_t expected = 2 * static_cast<std::int64_t>(body.size()) +
                                std::string("cl_nickname \"Дмитрий\"\r\n").size() + 20;
  EXPECT_EQ(platform::treeFileBytes(folder), expected);
  EXPECT_EQ(platform::treeFileBytes(folder + sep), expected);
  auto free = platform::freeDiskSpace(folder);
  ASSERT_TRUE(free.ok()) << free.error();
  EXPECT_GT(*free, 0u);

  // Failures name the path as it was given.
  const std::string missing = folder + sep + "none" + sep + "x.cfg";
  auto gone = platform::readFile(missing, 10);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().rfind("open " + missing + ": ", 0), 0u) << gone.error();
}

TEST(Paths, ProfileNamesBeyondAsciiAndForwardSlashes) {
  Scratch dir;
  struct Case {
    const char* name;
    char sep;
  } cases[] = {{"Dévi Ayu", '\\'}, {"Пользователь", '\\'}, {"Dévi Ayu", '/'}, {"用户", '/'}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + " " + c.sep);
    makeDir(dir / std::to_string(i));
    const std::string folder = dir.str() + c.sep + std::to_string(i) + c.sep + c.name;
    makeDir(folder);
    exerciseFolder(folder, c.sep);
    EXPECT_EQ(names(folder), (std::vector<std::string>{"CitizenFX.log", "DalvoCache.zip",
                                                       "fivem.cfg", "hud.rpf.disabled"}));
  }
}

TEST(Paths, ATreeDeeperThanTheOld260CharacterLimit) {
  Scratch dir;
  std::string folder = dir.str();
  const std::string level(60, 'd');
  for (int i = 0; i < 6; ++i) {
    folder += "\\" + level + std::to_string(i);
    makeDir(folder);
  }
  folder += "\\Пользователь";
  makeDir(folder);
  ASSERT_GT(folder.size(), 400u);
  exerciseFolder(folder, '\\');
  // Counted from the top, through every level.
  EXPECT_EQ(platform::treeFileBytes(dir.str()), platform::treeFileBytes(folder));
  EXPECT_GT(platform::treeFileBytes(dir.str()), 0);
}

TEST(ReadFile, RefusesWhatIsNotARegularFileAndNamesThePath) {
  Scratch dir;
  makeDir(dir / "folder");
  struct Case {
    std::string path, error;
  } cases[] = {
      {dir / "folder", "open " + (dir / "folder") + ": not a regular file"},
      {"NUL", "open NUL: not a regular file"},
      {dir / "missing", "open " + (dir / "missing") + ": "},
  };
  for (const Case& c : cases) {
    bool tooLarge = true;
    auto got = platform::readFile(c.path, 10, &tooLarge);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << got.error();
    EXPECT_FALSE(tooLarge) << c.path;
    auto tail = platform::readFileTail(c.path, 10);
    ASSERT_FALSE(tail.ok()) << c.path;
    EXPECT_EQ(tail.error().rfind(c.error, 0), 0u) << tail.error();
  }
  platform::CopyFailure failure;
  EXPECT_FALSE(platform::copyToStaged(dir / "folder", dir / "copy.part", failure));
  EXPECT_EQ(failure.stage, platform::CopyStage::kOpenSource);
  EXPECT_FALSE(exists(dir / "copy.part"));
}

TEST(Links, AJunctionIsNeitherDescendedNorWrittenThrough) {
  Scratch dir;
  const std::string elsewhere = dir / "elsewhere", tree = dir / "cache";
  makeDir(elsewhere);
  makeDir(tree);
  put(elsewhere + "\\game.rpf", std::string(4096, 'g'));
  put(tree + "\\index.bin", std::string(100, 'i'));
  if (!makeJunction(tree + "\\linked", elsewhere))
    GTEST_SKIP() << "the system made no junction (FSCTL_SET_REPARSE_POINT refused)";

  EXPECT_EQ(platform::treeFileBytes(tree), 100);
  // The folder asked about is followed when it is the link itself.
  EXPECT_EQ(platform::treeFileBytes(tree + "\\linked"), 4096);

  // A staging name taken by a junction: the junction goes, its target stays.
  auto staged = platform::StagedFile::create(tree + "\\linked", 0644);
  ASSERT_TRUE(staged.ok()) << staged.error();
  ASSERT_TRUE((*staged)->write("bytes").ok());
  ASSERT_TRUE((*staged)->commit(tree + "\\written").ok());
  EXPECT_EQ(names(elsewhere), std::vector<std::string>{"game.rpf"});
  EXPECT_EQ(get(elsewhere + "\\game.rpf"), std::string(4096, 'g'));

  // An exclusive create refuses the name of a junction.
  ASSERT_TRUE(makeJunction(tree + "\\again", elsewhere));
  auto created = platform::OutputFile::createNew(tree + "\\again", 0644);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().rfind("create " + tree + "\\again: ", 0), 0u) << created.error();
  EXPECT_EQ(names(elsewhere), std::vector<std::string>{"game.rpf"});
}

TEST(Links, AFileLinkIsNotFollowedWhereALinkIsRefused) {
  Scratch dir;
  const std::string target = dir / "secret.txt", link = dir / "CitizenFX.log";
  put(target, "not for the report");
  if (!makeFileLink(link, target))
    GTEST_SKIP() << "the system made no symbolic link (no privilege or developer mode; Wine "
                    "makes none)";
  auto tail = platform::readFileTail(link, 100);
  ASSERT_FALSE(tail.ok());
  EXPECT_EQ(tail.error(), "open " + link + ": a link, not followed");
  // A whole-file read follows it, as it does elsewhere.
  auto whole = platform::readFile(link, 100);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, "not for the report");
  // A leftover link at a staging name goes; its target is not written.
  auto staged = platform::StagedFile::create(link, 0644);
  ASSERT_TRUE(staged.ok()) << staged.error();
  ASSERT_TRUE((*staged)->write("mine").ok());
  ASSERT_TRUE((*staged)->finish().ok());
  EXPECT_EQ(get(target), "not for the report");
  EXPECT_EQ(platform::treeFileBytes(dir.str()), 4 + 18);
}

}  // namespace
}  // namespace dalvo
