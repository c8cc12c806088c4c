// Unpacking a server-cache zip into FiveM's data folder: the wrapping folder
// the archive may carry is cut off; before the first byte is written every
// entry is checked (an unsafe name, a method or encryption no reader here
// knows, two entries on one file, a link below the target on an entry's
// way: any one writes nothing); links are never created nor written
// through; every entry is checked against its stated size and CRC-32 as it
// is read, and lands under its name only whole.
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
// Existing files are replaced; others in target are left alone. threads
// > 1 inflates entries in parallel (progress and messages unchanged), all
// reading through one handle of the archive. Once stop fires the workers
// stop between chunks ("ekstraksi dibatalkan"): the entries being written
// are dropped, those already in place stay.
Status extractZipWithProgress(std::stop_token stop, const std::string& archive,
                              const std::string& target, const ExtractCallback& callback,
                              Clock& clock, int threads = 1);

}  // namespace dalvo::cache
