// Whole-file reads and crash-safe whole-file replacement.
#pragma once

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

// Renames from to to unless to exists, also when another program creates to
// between any check of the caller and the rename (the test and the rename are
// one step). True when renamed; false, with nothing changed, when to exists.
Result<bool> renameNoReplace(const std::string& from, const std::string& to);

// Where copyFileFlushed stopped.
enum class CopyStage { kOpenSource, kCreateTarget, kCopy, kFlush };

struct CopyFailure {
  CopyStage stage = CopyStage::kOpenSource;
  std::string text;  // names the operation and the path
};

// Copies source into target (created or truncated, mode 0644) and flushes
// target to the disk. On failure target is removed when it was created and
// failure says where it stopped. The source is only read.
bool copyFileFlushed(const std::string& source, const std::string& target, CopyFailure& failure);

}  // namespace dalvo::platform
