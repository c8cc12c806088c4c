// Unpacking a server-cache zip into FiveM's data folder: the wrapping folder
// the archive may carry is cut off, every entry name is checked before the
// first byte is written (one unsafe entry writes nothing), links are never
// created, and every entry's CRC-32 is checked as it is read.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "cache/entry_names.h"
#include "cache/records.h"

namespace dalvo::cache {

// Which caches the entries of archive carry.
Result<CacheKinds> zipCacheKinds(const std::string& archive);

using ExtractCallback = std::function<void(const ExtractProgress&)>;

// Extracts archive into target (created with parents). Reports "extracting"
// at most every 150 ms (the first chunk always) and "done" at the end.
// Existing files are overwritten; others in target are left alone. threads
// > 1 inflates entries in parallel (progress and messages unchanged), all
// reading through one handle of the archive.
Status extractZipWithProgress(std::stop_token stop, const std::string& archive,
                              const std::string& target, const ExtractCallback& callback,
                              Clock& clock, int threads = 1);

}  // namespace dalvo::cache
