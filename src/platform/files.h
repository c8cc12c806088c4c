// Whole-file reads and crash-safe whole-file replacement.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dalvo::platform {

// The file's bytes. The error names the path.
Result<std::string> readFile(const std::string& path);

// Writes bytes to tmpPath, flushes them to the disk and renames tmpPath over
// path, so a crash or power cut leaves either the old or the new file. The
// parent folder must exist. On failure tmpPath is removed and path untouched.
Status replaceFile(const std::string& path, const std::string& tmpPath, std::string_view bytes,
                   unsigned mode = 0644);

// A file written front to back, for downloads streamed to disk.
class OutputFile {
 public:
  // Creates or truncates the file at path, with mode (also when it existed).
  static Result<std::unique_ptr<OutputFile>> create(const std::string& path, unsigned mode);
  ~OutputFile();  // closes the file if close() was not called
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  Status write(std::string_view bytes);
  // Flushes the bytes to the disk and closes the file. Call once.
  Status close();

 private:
  OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace dalvo::platform
