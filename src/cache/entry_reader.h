// Reading the entries of one open archive from several threads at once.
// libzip's handle is not thread-safe and each handle holds the whole central
// directory (about 450 bytes an entry), so the workers share one handle:
// only the short reads of an entry's stored bytes take the archive's lock,
// and the decoding and the CRC-32 check, where the time goes, happen outside
// it. Memory: a 64 KiB input buffer per reader, zlib's 32 KiB window, and an
// LZMA window no longer than the entry (at most 256 MiB).
#pragma once

#include <lzma.h>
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

// Reads one entry at a time, front to back. Stored, deflated and LZMA
// entries are read as stored and decoded here, checked against the CRC-32 of
// the archive's directory; other methods libzip can decode (bzip2) go through
// libzip, under the lock. Every method stops at the size the directory
// states: an entry that holds more fails before its excess is returned.
// Errors are the reason alone ("CRC tidak cocok, arsip rusak", libzip's
// text); the caller names the entry.
class EntryReader {
 public:
  explicit EntryReader(SharedArchive& archive);
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Why entries like st cannot be read ("metode kompresi Deflate64 tidak
  // didukung", "file terenkripsi (AES-256) tidak didukung"); empty when they
  // can. Asked of every entry before the first is written.
  static std::string unsupported(const zip_stat_t& st);

  // Starts reading entry index, ending a read still open.
  Status open(zip_uint64_t index);
  // Up to cap bytes of the entry into out; 0 once the entry has ended and
  // passed its checks.
  Result<std::size_t> read(char* out, std::size_t cap);
  // Ends the open read, if any.
  void close();

 private:
  enum class Mode { kLibzip, kStored, kDeflated, kLzma };

  // Up to cap stored bytes of the open entry, under the archive's lock.
  Result<std::size_t> readStored(char* out, std::size_t cap);
  Result<std::size_t> inflateSome(char* out, std::size_t cap);
  // Reads the LZMA header of the open entry and readies the decoder.
  Status startLzma();
  Result<std::size_t> unlzmaSome(char* out, std::size_t cap);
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
  lzma_stream lzma_ = LZMA_STREAM_INIT;
  bool inputEnded_ = false;
  bool streamEnded_ = false;
  std::unique_ptr<char[]> input_;
};

}  // namespace dalvo::cache
