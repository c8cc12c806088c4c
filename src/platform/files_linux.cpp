#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace dalvo::platform {
namespace {

Error osError(const char* what, const std::string& path, int err) {
  return fail(std::string(what) + " " + path + ": " + std::strerror(err));
}

// Makes the rename itself durable; best effort, as some file systems refuse it.
void syncParent(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Six characters from [A-Za-z0-9], from the kernel's random source.
std::string randomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6] = {};
  if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    // Unusual (very early boot, old kernel): O_EXCL still keeps names apart.
    static std::atomic<unsigned> counter{0};
    unsigned v = counter++ ^ static_cast<unsigned>(::getpid()) * 2654435761u;
    for (unsigned char& c : raw) c = static_cast<unsigned char>(v >>= 5);
  }
  std::string out;
  for (unsigned char c : raw) out += kChars[c % (sizeof kChars - 1)];
  return out;
}

// Opens path for reading when it is a regular file, filling st; anything
// else is refused. Non-blocking, so a FIFO planted at the path cannot stall
// the open.
Result<int> openRegularFile(const std::string& path, int extraFlags, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags);
  if (fd < 0) return osError("open", path, errno);
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return osError("stat", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("open " + path + ": not a regular file");
  }
  return fd;
}

}  // namespace

Result<std::string> readFile(const std::string& path, std::size_t maxBytes, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  const auto refuse = [&] {
    if (tooLarge) *tooLarge = true;
    return fail("read " + path + ": larger than " + std::to_string(maxBytes) + " bytes");
  };
  struct stat st {};
  auto opened = openRegularFile(path, 0, st);
  if (!opened) return fail(opened.error());
  const int fd = *opened;
  // Refused before a byte is read when the size already says so; a file that
  // grows while it is read (or one that tells no size, as /proc's do) is
  // stopped at the limit below.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return refuse();
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return osError("read", path, err);
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > maxBytes - out.size()) {
      ::close(fd);
      return refuse();
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode) {
  // The replaced file's permission bits carry over; the umask applies only to
  // a file made for the first time (open does that for us).
  struct stat old {};
  const bool keepMode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::string tmpPath;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmpPath = tempNamePrefix(path) + randomSuffix();
    fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) return osError("create", tmpPath, errno);
  }
  if (fd < 0) return osError("create", tmpPath, EEXIST);
  if (keepMode) (void)::fchmod(fd, old.st_mode & 07777);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmpPath.c_str());
      return osError("write", tmpPath, err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  int synced = ::fsync(fd);
  int err = errno;
  if (::close(fd) != 0 && synced == 0) {
    synced = -1;
    err = errno;
  }
  if (synced != 0) {
    ::unlink(tmpPath.c_str());
    return osError("flush", tmpPath, err);
  }
  if (std::rename(tmpPath.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpPath.c_str());
    return osError("rename", tmpPath, err);
  }
  syncParent(path);
  return Status::OK();
}

Result<bool> renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    syncParent(to);
    return true;
  }
  int err = errno;
  if (err == EEXIST) return false;
  if (err != EINVAL && err != ENOSYS) return osError("rename", from, err);
  // File systems without the flag: a hard link fails just as atomically when
  // the name is taken; the old name goes afterwards.
  if (::link(from.c_str(), to.c_str()) != 0) {
    err = errno;
    if (err == EEXIST) return false;
    return osError("rename", from, err);
  }
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());
    return osError("rename", from, err);
  }
  syncParent(to);
  return true;
}

std::unique_ptr<StagedFile> copyToStaged(const std::string& source, const std::string& staging,
                                         CopyFailure& failure) {
  // Asked before the open and again of what was opened: the open of a FIFO
  // would wait for a writer, and O_NONBLOCK keeps one swapped in between from
  // doing so.
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    failure = {CopyStage::kOpenSource, osError("open", source, errno).text};
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    failure = {CopyStage::kOpenSource, "open " + source + ": not a regular file"};
    return nullptr;
  }
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) {
    failure = {CopyStage::kOpenSource, osError("open", source, errno).text};
    return nullptr;
  }
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    failure = {CopyStage::kOpenSource, "open " + source + ": not a regular file"};
    ::close(in);
    return nullptr;
  }
  auto created = StagedFile::create(staging, 0644);
  if (!created) {
    failure = {CopyStage::kCreateTarget, created.error()};
    ::close(in);
    return nullptr;
  }
  std::unique_ptr<StagedFile> out = std::move(*created);
  // Returning null drops out, which removes the staging file.
  const auto stop = [&](std::string text) {
    failure = {CopyStage::kCopy, std::move(text)};
    ::close(in);
    return nullptr;
  };
  static constexpr size_t kChunk = 1 << 20;
  std::string buf(kChunk, '\0');
  for (;;) {
    ssize_t n = ::read(in, buf.data(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return stop(osError("read", source, errno).text);
    }
    if (n == 0) break;
    if (Status s = out->write(std::string_view(buf.data(), static_cast<size_t>(n))); !s.ok())
      return stop(s.error());
  }
  ::close(in);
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
  struct stat st {};
  auto opened = openRegularFile(path, O_NOFOLLOW, st);
  if (!opened) return fail(opened.error());
  const int fd = *opened;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  off_t at = size > maxBytes ? static_cast<off_t>(size - maxBytes) : 0;
  std::string out(static_cast<std::size_t>(size - static_cast<std::uint64_t>(at)), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return osError("read", path, err);
    }
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(n);
    at += n;
  }
  ::close(fd);
  out.resize(got);
  return out;
}

namespace {
constexpr std::size_t kOutputBuffer = 1 << 20;
constexpr std::int64_t kWriteBehindStep = 16 << 20;
constexpr std::int64_t kWriteBehindLag = 256 << 20;
}  // namespace

// Follows the writer: sends each 16 MiB or more it wrote to the disk, waits
// for it and drops it from the page cache. Failures here only cost the
// saving: a write error also shows in close()'s flush.
class OutputFile::Trailer {
 public:
  Trailer(int fd, std::int64_t from) : fd_(fd), done_(from), target_(from) {
    thread_ = std::thread([this] { run(); });
  }
  ~Trailer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // The writer has written up to end. Waits only while the trailer is more
  // than the allowed lag behind.
  void written(std::int64_t end) {
    std::unique_lock lock(mu_);
    target_ = end;
    wake_.notify_all();
    caughtUp_.wait(lock, [&] { return end - done_ <= kWriteBehindLag; });
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || target_ - done_ >= kWriteBehindStep; });
      if (stopping_) return;  // close() flushes and drops the rest
      const std::int64_t from = done_, length = target_ - done_;
      lock.unlock();
      ::sync_file_range(
          fd_, from, length,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      ::posix_fadvise(fd_, from, length, POSIX_FADV_DONTNEED);
      lock.lock();
      done_ = from + length;
      caughtUp_.notify_all();
    }
  }

  const int fd_;
  std::mutex mu_;
  std::condition_variable wake_, caughtUp_;
  std::int64_t done_;    // the pages before this are on the disk and out of the page cache
  std::int64_t target_;  // what the writer has written
  bool stopping_ = false;
  std::thread thread_;
};

OutputFile::OutputFile(std::intptr_t fd, std::string path, std::int64_t offset)
    : fd_(fd),
      path_(std::move(path)),
      buffer_(new char[kOutputBuffer]),
      first_(offset),
      end_(offset) {}

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return osError("create", path, errno);
  // An existing file keeps its old mode through open; the caller's mode is wanted.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return osError("chmod", path, err);
  }
  return std::unique_ptr<OutputFile>(new OutputFile(fd, path, 0));
}

Result<std::unique_ptr<OutputFile>> OutputFile::createNew(const std::string& path, unsigned mode) {
  // O_EXCL also refuses a link of that name, dangling or not.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return osError("create", path, errno);
  // The umask is not the caller's say: the mode is.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return osError("chmod", path, err);
  }
  return std::unique_ptr<OutputFile>(new OutputFile(fd, path, 0));
}

Result<std::unique_ptr<OutputFile>> OutputFile::resume(const std::string& path,
                                                       std::int64_t offset) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  if (::lseek(fd, offset, SEEK_SET) != offset) {
    int err = errno;
    ::close(fd);
    return osError("seek", path, err);
  }
  return std::unique_ptr<OutputFile>(new OutputFile(fd, path, offset));
}

OutputFile::~OutputFile() {
  trailer_.reset();  // before the file it works on closes
  if (fd_ >= 0) ::close(fd_);
}

Status OutputFile::write(std::string_view bytes) {
  if (buffered_ > 0 && buffered_ + bytes.size() > kOutputBuffer) {
    if (Status s = drain(); !s.ok()) return s;
  }
  if (bytes.size() >= kOutputBuffer) {
    // Large enough to go straight through.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return osError("write", path_, errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      end_ += n;
    }
    writeBehind();
    return Status::OK();
  }
  std::memcpy(buffer_.get() + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
  return Status::OK();
}

Status OutputFile::drain() {
  const char* p = buffer_.get();
  while (buffered_ > 0) {
    ssize_t n = ::write(fd_, p, buffered_);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // What is left goes first when the caller tries again (close() does).
      std::memmove(buffer_.get(), p, buffered_);
      return osError("write", path_, err);
    }
    p += n;
    buffered_ -= static_cast<std::size_t>(n);
    end_ += n;
  }
  writeBehind();
  return Status::OK();
}

// Small files never start the trailer.
void OutputFile::writeBehind() {
  if (!trailer_) {
    if (end_ - first_ < kWriteBehindStep) return;
    trailer_ = std::make_unique<Trailer>(fd_, first_);
  }
  trailer_->written(end_);
}

Status OutputFile::close() {
  Status drained = drain();
  trailer_.reset();
  int synced = ::fsync(fd_);
  int err = errno;
  if (synced == 0) ::posix_fadvise(fd_, first_, 0, POSIX_FADV_DONTNEED);
  if (::close(fd_) != 0 && synced == 0) {
    synced = -1;
    err = errno;
  }
  fd_ = -1;
  if (!drained.ok()) return drained;
  if (synced != 0) return osError("flush", path_, err);
  return Status::OK();
}

std::int64_t treeFileBytes(const std::string& folder) {
  // One fstatat per entry, relative to its folder, and none for the folders
  // readdir already names: the same system calls as du.
  std::vector<std::string> pending{folder};
  std::int64_t total = 0;
  bool top = true;
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    // The folder asked about may itself be a link; nothing below it is followed.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW));
    top = false;
    if (fd < 0) continue;
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      continue;
    }
    while (const dirent* e = ::readdir(d)) {
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (e->d_type == DT_DIR) {
        pending.push_back(dir + "/" + name);
        continue;
      }
      struct stat st;
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(dir + "/" + name);
        continue;
      }
      total += static_cast<std::int64_t>(st.st_size);
    }
    ::closedir(d);
  }
  return total;
}

Result<std::unique_ptr<StagedFile>> StagedFile::create(const std::string& staging, unsigned mode) {
  // Whatever an earlier attempt or a crash left, link or file, goes; the
  // exclusive create then refuses a name that reappeared meanwhile.
  if (::unlink(staging.c_str()) != 0 && errno != ENOENT) return osError("remove", staging, errno);
  auto out = OutputFile::createNew(staging, mode);
  if (!out) return fail(out.error());
  return std::unique_ptr<StagedFile>(new StagedFile(staging, std::move(*out)));
}

StagedFile::~StagedFile() {
  out_.reset();
  if (!placed_) ::unlink(staging_.c_str());
}

Status StagedFile::commit(const std::string& path) {
  if (Status s = finish(); !s.ok()) return s;
  if (std::rename(staging_.c_str(), path.c_str()) != 0) return osError("rename", staging_, errno);
  placed_ = true;
  syncParent(path);
  return Status::OK();
}

}  // namespace dalvo::platform
