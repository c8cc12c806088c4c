// Whole-file reads and crash-safe whole-file writes on Windows.
//
// Every path reaches the system through win::widePath: forward slashes are
// taken, and deep trees (the cache extraction's) pass the 260-character
// limit. Unix permission modes have no meaning here and are ignored: a file
// takes the access list of its folder, which in the user's profile is closed
// to other users.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {
namespace {

Error osError(const char* what, const std::string& path, DWORD err) {
  return fail(std::string(what) + " " + path + ": " + win::errorText(err));
}

// Closes the handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

// What a virus scanner, an indexer or a backup tool that has just opened a
// file answers for a moment: the file is open without FILE_SHARE_DELETE (a
// sharing violation, or "access denied" for the target of a rename), or a
// range of it is locked.
bool heldByAnother(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED ||
         err == ERROR_LOCK_VIOLATION;
}

// The waits between tries of a step another program may hold up: about 2 s
// in all, longer than a scanner looks at a fresh file.
constexpr DWORD kHeldWaits[] = {10, 20, 40, 80, 150, 200, 250, 300, 400, 550};
constexpr const char* kHeldWindow = "2 s";

// Runs step (a Windows call: true on success) until it succeeds, fails for
// another reason than a file held by another program, or the waits run out
// (*gaveUp is then set). 0, or the last error.
template <class Step>
DWORD retryWhileHeld(Step step, bool* gaveUp = nullptr) {
  for (std::size_t i = 0;; ++i) {
    if (step()) return 0;
    const DWORD err = GetLastError();
    if (!heldByAnother(err)) return err;
    if (i == std::size(kHeldWaits)) {
      if (gaveUp) *gaveUp = true;
      return err;
    }
    Sleep(kHeldWaits[i]);
  }
}

// A link in the Unix sense: a symbolic link or a junction (mount point), as
// opposed to reparse points that are files of their own (deduplicated,
// cloud placeholders).
bool isLink(DWORD attributes, DWORD reparseTag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparseTag);
}

enum class Links { kFollow, kRefuse };

// Opens path for reading when it is a regular file; anything else (a folder,
// a device, a pipe) is refused. Others may go on reading, writing, renaming
// or removing it meanwhile (a log the game is writing, a database it holds).
// With kRefuse a link or junction at path is refused, not followed.
Result<HANDLE> openRegularFile(const std::string& path, Links links) {
  // Backup semantics let a folder open too, so that it is told apart from a
  // file the caller may not read.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
  if (links == Links::kRefuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  Handle h(CreateFileW(win::widePath(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail("open " + path + ": not a regular file");
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info))
    return osError("stat", path, GetLastError());
  if (links == Links::kRefuse && isLink(info.FileAttributes, info.ReparseTag))
    return fail("open " + path + ": a link, not followed");
  if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return fail("open " + path + ": not a regular file");
  return h.release();
}

Result<std::uint64_t> fileSize(HANDLE h, const std::string& path) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return osError("stat", path, GetLastError());
  return static_cast<std::uint64_t>(size.QuadPart);
}

// ReadFile takes a DWORD count; larger requests go in pieces.
constexpr std::size_t kMaxIo = std::size_t{1} << 30;

// Writes every byte; false with the error in GetLastError(). *done counts
// what reached the file, also when it fails part way.
bool writeAll(HANDLE h, const char* p, std::size_t size, std::size_t* done) {
  *done = 0;
  while (*done < size) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(size - *done, kMaxIo));
    if (!WriteFile(h, p + *done, want, &n, nullptr)) {
      *done += n;
      return false;
    }
    *done += n;
  }
  return true;
}

// Flushes to the disk and closes; the first error, or 0.
DWORD flushAndClose(HANDLE h) {
  DWORD err = FlushFileBuffers(h) ? 0 : GetLastError();
  if (!CloseHandle(h) && err == 0) err = GetLastError();
  return err;
}

// The attributes the replaced file keeps across a rewrite: the read-only
// flag is what the C library's chmod sets here, the Windows form of the
// permission bits; hidden and system are the user's choice as well.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Renames from over to (a file, or no entry), retried while another program
// holds either. A read-only file at to is replaced as on other systems,
// where that flag guards the contents and not the name; it stays read-only
// when the rename fails. Errors name from, as the rename that failed.
Status renameOver(const std::string& from, const std::string& to) {
  const std::wstring wfrom = win::widePath(from), wto = win::widePath(to);
  const DWORD attributes = GetFileAttributesW(wto.c_str());
  const bool present = attributes != INVALID_FILE_ATTRIBUTES;
  if (present && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return fail("rename " + from + ": " + to + " is a folder");
  const bool readOnly = present && (attributes & FILE_ATTRIBUTE_READONLY);
  if (readOnly) {
    const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    SetFileAttributesW(wto.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
  }
  bool gaveUp = false;
  const DWORD err = retryWhileHeld(
      [&] {
        return MoveFileExW(wfrom.c_str(), wto.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      },
      &gaveUp);
  if (err == 0) return Status::OK();
  if (readOnly) SetFileAttributesW(wto.c_str(), attributes);
  std::string text = "rename " + from + ": " + win::errorText(err);
  if (gaveUp)
    text += std::string(" (still refused after ") + kHeldWindow + ": another program may hold " +
            to + " open)";
  return fail(std::move(text));
}

// Removes the file, link or junction at path, never what a link points to;
// a read-only file too, as unlink does elsewhere. Absent is fine.
Status removeEntry(const std::string& path) {
  const std::wstring w = win::widePath(path);
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Status::OK();
    return osError("remove", path, err);
  }
  const bool reparse = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (folder && !reparse) return fail("remove " + path + ": a folder, not a file");
  if (!reparse && (attributes & FILE_ATTRIBUTE_READONLY)) {
    const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    SetFileAttributesW(w.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
  }
  // A link to a folder (a junction) goes as a folder does; its target stays.
  const DWORD err = retryWhileHeld(
      [&] { return (folder ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str())) != 0; });
  if (err == 0 || err == ERROR_FILE_NOT_FOUND) return Status::OK();
  return osError("remove", path, err);
}

void removeQuietly(const std::wstring& w) {
  SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(w.c_str());
}

// The writers' sharing: others may read the file and rename or remove it,
// as they may elsewhere, but not write into it.
constexpr DWORD kWriterShare = FILE_SHARE_READ | FILE_SHARE_DELETE;

}  // namespace

Result<std::string> readFile(const std::string& path, std::size_t maxBytes, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  const auto refuse = [&] {
    if (tooLarge) *tooLarge = true;
    return fail("read " + path + ": larger than " + std::to_string(maxBytes) + " bytes");
  };
  auto opened = openRegularFile(path, Links::kFollow);
  if (!opened) return fail(opened.error());
  Handle h(*opened);
  auto size = fileSize(h.get(), path);
  if (!size) return fail(size.error());
  // Refused before a byte is read when the size already says so; a file that
  // grows while it is read is stopped at the limit below.
  if (*size > maxBytes) return refuse();
  std::string out;
  out.reserve(static_cast<std::size_t>(*size));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr))
      return osError("read", path, GetLastError());
    if (n == 0) break;
    if (n > maxBytes - out.size()) return refuse();
    out.append(buf, n);
  }
  return out;
}

Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode) {
  // The replaced file's read-only, hidden and system flags carry over (see
  // kKeptAttributes); mode means nothing here.
  const DWORD old = GetFileAttributesW(win::widePath(path).c_str());
  const DWORD kept = old != INVALID_FILE_ATTRIBUTES && !(old & FILE_ATTRIBUTE_DIRECTORY)
                         ? old & kKeptAttributes
                         : 0;
  std::string tmpPath;
  std::wstring wtmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; h == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    // A name the system has no random bytes for still differs by the attempt.
    const auto suffix = randomHex(3);
    tmpPath = tempNamePrefix(path) + (suffix ? *suffix : std::to_string(attempt));
    wtmp = win::widePath(tmpPath);
    // CREATE_NEW also refuses a link of that name.
    h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, kWriterShare, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return osError("create", tmpPath, GetLastError());
  }
  if (h == INVALID_HANDLE_VALUE) return osError("create", tmpPath, ERROR_FILE_EXISTS);
  std::size_t done = 0;
  if (!writeAll(h, bytes.data(), bytes.size(), &done)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    removeQuietly(wtmp);
    return osError("write", tmpPath, err);
  }
  if (const DWORD err = flushAndClose(h); err != 0) {
    removeQuietly(wtmp);
    return osError("flush", tmpPath, err);
  }
  if (kept) SetFileAttributesW(wtmp.c_str(), kept);
  if (Status renamed = renameOver(tmpPath, path); !renamed.ok()) {
    removeQuietly(wtmp);
    return renamed;
  }
  return Status::OK();
}

Result<bool> renameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the test for a free name and the
  // rename are one step of the file system. Files and folders alike.
  const std::wstring wfrom = win::widePath(from), wto = win::widePath(to);
  bool gaveUp = false;
  const DWORD err = retryWhileHeld(
      [&] { return MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_WRITE_THROUGH) != 0; },
      &gaveUp);
  if (err == 0) return true;
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  std::string text = "rename " + from + ": " + win::errorText(err);
  if (gaveUp)
    text +=
        std::string(" (still refused after ") + kHeldWindow + ": another program may hold it open)";
  return fail(std::move(text));
}

std::unique_ptr<StagedFile> copyToStaged(const std::string& source, const std::string& staging,
                                         CopyFailure& failure) {
  // Opening does not block here whatever the name is (a pipe that is busy
  // fails at once), and nothing is read before the handle is known to be a
  // file. Full sharing: the source may be held open by the program it
  // belongs to.
  auto opened = openRegularFile(source, Links::kFollow);
  if (!opened) {
    failure = {CopyStage::kOpenSource, opened.error()};
    return nullptr;
  }
  Handle in(*opened);
  auto created = StagedFile::create(staging, 0644);
  if (!created) {
    failure = {CopyStage::kCreateTarget, created.error()};
    return nullptr;
  }
  std::unique_ptr<StagedFile> out = std::move(*created);
  // Returning null drops out, which removes the staging file.
  static constexpr DWORD kChunk = 1 << 20;
  std::string buf(kChunk, '\0');
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.get(), buf.data(), kChunk, &n, nullptr)) {
      failure = {CopyStage::kCopy, osError("read", source, GetLastError()).text};
      return nullptr;
    }
    if (n == 0) break;
    if (Status s = out->write(std::string_view(buf.data(), n)); !s.ok()) {
      failure = {CopyStage::kCopy, s.error()};
      return nullptr;
    }
  }
  if (Status s = out->writeOut(); !s.ok()) {
    failure = {CopyStage::kCopy, s.error()};
    return nullptr;
  }
  if (Status s = out->finish(); !s.ok()) {
    failure = {CopyStage::kFlush, s.error()};
    return nullptr;
  }
  return out;
}

Result<std::string> readFileTail(const std::string& path, std::size_t maxBytes) {
  auto opened = openRegularFile(path, Links::kRefuse);
  if (!opened) return fail(opened.error());
  Handle h(*opened);
  auto size = fileSize(h.get(), path);
  if (!size) return fail(size.error());
  const std::uint64_t at = *size > maxBytes ? *size - maxBytes : 0;
  LARGE_INTEGER from{};
  from.QuadPart = static_cast<LONGLONG>(at);
  if (!SetFilePointerEx(h.get(), from, nullptr, FILE_BEGIN))
    return osError("seek", path, GetLastError());
  std::string out(static_cast<std::size_t>(*size - at), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(out.size() - got, kMaxIo));
    if (!ReadFile(h.get(), out.data() + got, want, &n, nullptr))
      return osError("read", path, GetLastError());
    if (n == 0) break;  // the file shrank meanwhile
    got += n;
  }
  out.resize(got);
  return out;
}

namespace {
constexpr std::size_t kOutputBuffer = 1 << 20;
}  // namespace

// No helper thread trails the writer here. The system's cache manager
// already writes dirty pages behind the writer (its lazy writer) and makes a
// writer wait when too many are dirty, which is the bounded lag the helper
// keeps elsewhere; the clean pages it leaves sit on the standby list, which
// counts as available memory and is handed to whichever program asks for
// memory before the game's working set is trimmed. And a second thread
// flushing the writer's handle would hold up the writer's WriteFile calls
// (a synchronous handle does one call at a time).
class OutputFile::Trailer {};

OutputFile::OutputFile(std::intptr_t handle, std::string path, std::int64_t offset)
    : fd_(handle),
      path_(std::move(path)),
      buffer_(new char[kOutputBuffer]),
      first_(offset),
      end_(offset) {}

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path, unsigned mode) {
  HANDLE h = CreateFileW(win::widePath(path).c_str(), GENERIC_WRITE, kWriterShare, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return osError("create", path, GetLastError());
  return std::unique_ptr<OutputFile>(new OutputFile(reinterpret_cast<std::intptr_t>(h), path, 0));
}

Result<std::unique_ptr<OutputFile>> OutputFile::createNew(const std::string& path, unsigned mode) {
  // CREATE_NEW refuses any entry of that name, a link or junction included,
  // dangling or not; the reparse flag makes sure nothing is followed.
  HANDLE h = CreateFileW(win::widePath(path).c_str(), GENERIC_WRITE, kWriterShare, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return osError("create", path, GetLastError());
  return std::unique_ptr<OutputFile>(new OutputFile(reinterpret_cast<std::intptr_t>(h), path, 0));
}

Result<std::unique_ptr<OutputFile>> OutputFile::resume(const std::string& path,
                                                       std::int64_t offset) {
  Handle h(CreateFileW(win::widePath(path).c_str(), GENERIC_WRITE, kWriterShare, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (!SetFilePointerEx(h.get(), to, nullptr, FILE_BEGIN))
    return osError("seek", path, GetLastError());
  return std::unique_ptr<OutputFile>(
      new OutputFile(reinterpret_cast<std::intptr_t>(h.release()), path, offset));
}

OutputFile::~OutputFile() {
  if (fd_ != -1) CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

Status OutputFile::write(std::string_view bytes) {
  if (buffered_ > 0 && buffered_ + bytes.size() > kOutputBuffer) {
    if (Status s = drain(); !s.ok()) return s;
  }
  if (bytes.size() >= kOutputBuffer) {
    // Large enough to go straight through.
    std::size_t done = 0;
    const bool ok = writeAll(reinterpret_cast<HANDLE>(fd_), bytes.data(), bytes.size(), &done);
    const DWORD err = ok ? 0 : GetLastError();
    end_ += static_cast<std::int64_t>(done);
    if (!ok) return osError("write", path_, err);
    return Status::OK();
  }
  std::memcpy(buffer_.get() + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
  return Status::OK();
}

Status OutputFile::drain() {
  std::size_t done = 0;
  const bool ok = writeAll(reinterpret_cast<HANDLE>(fd_), buffer_.get(), buffered_, &done);
  const DWORD err = ok ? 0 : GetLastError();
  end_ += static_cast<std::int64_t>(done);
  buffered_ -= done;
  if (!ok) {
    // What is left goes first when the caller tries again (close() does).
    std::memmove(buffer_.get(), buffer_.get() + done, buffered_);
    return osError("write", path_, err);
  }
  return Status::OK();
}

// The system writes behind on its own (see Trailer).
void OutputFile::writeBehind() {}

Status OutputFile::close() {
  Status drained = drain();
  const DWORD err = flushAndClose(reinterpret_cast<HANDLE>(fd_));
  fd_ = -1;
  if (!drained.ok()) return drained;
  if (err != 0) return osError("flush", path_, err);
  return Status::OK();
}

std::int64_t treeFileBytes(const std::string& folder) {
  // One listing per folder gives the sizes and kinds of its entries; nothing
  // else is opened.
  std::vector<std::string> pending{folder};
  std::int64_t total = 0;
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    // The folder asked about may itself be a link (the listing follows it);
    // nothing below it is followed.
    WIN32_FIND_DATAW e;
    HANDLE find = FindFirstFileExW(win::widePath(dir + "*").c_str(), FindExInfoBasic, &e,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const wchar_t* name = e.cFileName;
      if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
      // dwReserved0 holds the reparse tag of a reparse point.
      if ((e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !isLink(e.dwFileAttributes, e.dwReserved0)) {
        pending.push_back(dir + win::narrow(name));
        continue;
      }
      // A link counts as itself: the listing gives it no size of its own.
      total += static_cast<std::int64_t>((std::uint64_t{e.nFileSizeHigh} << 32) | e.nFileSizeLow);
    } while (FindNextFileW(find, &e));
    FindClose(find);
  }
  return total;
}

Result<std::unique_ptr<StagedFile>> StagedFile::create(const std::string& staging, unsigned mode) {
  // Whatever an earlier attempt or a crash left, link, junction or file,
  // goes; the exclusive create then refuses a name that reappeared meanwhile.
  if (Status s = removeEntry(staging); !s.ok()) return fail(s.error());
  auto out = OutputFile::createNew(staging, mode);
  if (!out) return fail(out.error());
  return std::unique_ptr<StagedFile>(new StagedFile(staging, std::move(*out)));
}

StagedFile::~StagedFile() {
  out_.reset();
  if (!placed_) (void)removeEntry(staging_);
}

Status StagedFile::commit(const std::string& path) {
  if (Status s = finish(); !s.ok()) return s;
  if (Status s = renameOver(staging_, path); !s.ok()) return s;
  placed_ = true;
  return Status::OK();
}

}  // namespace dalvo::platform
