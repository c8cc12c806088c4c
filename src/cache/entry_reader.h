// Reading the entries of one open archive from several threads at once.
// libzip's handle is not thread-safe and each handle holds the whole central
// directory (about 450 bytes an entry), so the workers share one handle:
// only the short reads of an entry's stored bytes take the archive's lock,
// and the inflating and the CRC-32 check, where the time goes, happen outside
// it.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"

namespace dalvo::cache {

// An archive opened read-only, with the lock its readers share.
struct SharedArchive {
  zip_t* zip = nullptr;
  std::mutex mu;
};

// Reads one entry at a time, front to back. Deflated and stored entries are
// read as stored and inflated here, checked against the size and the CRC-32
// of the archive's directory; other methods (and encrypted entries) go
// through libzip, under the lock. Errors are the reason alone ("CRC tidak
// cocok, arsip rusak", libzip's text); the caller names the entry.
class EntryReader {
 public:
  explicit EntryReader(SharedArchive& archive);
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Starts reading entry index, ending a read still open.
  Status open(zip_uint64_t index);
  // Up to cap bytes of the entry into out; 0 once the entry has ended and
  // passed its checks.
  Result<std::size_t> read(char* out, std::size_t cap);
  // Ends the open read, if any.
  void close();

 private:
  enum class Mode { kLibzip, kStored, kDeflated };

  // Up to cap stored bytes of the open entry, under the archive's lock.
  Result<std::size_t> readStored(char* out, std::size_t cap);
  Result<std::size_t> inflateSome(char* out, std::size_t cap);
  Status checkEnd() const;

  SharedArchive& archive_;
  zip_file_t* file_ = nullptr;
  Mode mode_ = Mode::kLibzip;
  std::uint64_t size_ = 0;  // the directory's size of the entry
  std::uint32_t crc_ = 0;   // the directory's CRC-32
  std::uint64_t produced_ = 0;
  std::uint32_t runningCrc_ = 0;
  z_stream inflater_{};
  bool inflaterReady_ = false;
  bool inputEnded_ = false;
  bool streamEnded_ = false;
  std::unique_ptr<char[]> input_;
};

}  // namespace dalvo::cache
