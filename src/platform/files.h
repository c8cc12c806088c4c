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

}  // namespace dalvo::platform
