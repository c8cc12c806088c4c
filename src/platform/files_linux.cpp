#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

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

}  // namespace

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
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
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status replaceFile(const std::string& path, const std::string& tmpPath, std::string_view bytes,
                   unsigned mode) {
  int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return osError("create", tmpPath, errno);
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

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return osError("create", path, errno);
  // An existing file keeps its old mode through open; the caller's mode is wanted.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return osError("chmod", path, err);
  }
  return std::unique_ptr<OutputFile>(new OutputFile(fd, path));
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path_, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::OK();
}

Status OutputFile::close() {
  int synced = ::fsync(fd_);
  int err = errno;
  if (::close(fd_) != 0 && synced == 0) {
    synced = -1;
    err = errno;
  }
  fd_ = -1;
  if (synced != 0) return osError("flush", path_, err);
  return Status::OK();
}

}  // namespace dalvo::platform
