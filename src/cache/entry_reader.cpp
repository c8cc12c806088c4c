#include "cache/entry_reader.h"

namespace dalvo::cache {
namespace {

// Stored bytes taken per turn of the lock: big enough that the lock is rare,
// small enough that a worker never waits long for it.
constexpr std::size_t kInputChunk = 64 << 10;

const char* const kCrcMismatch = "CRC tidak cocok, arsip rusak";
const char* const kSizeMismatch = "ukuran tidak cocok, arsip rusak";
const char* const kBadStream = "data terkompresi rusak, arsip rusak";

std::string zipFileError(zip_file_t* f) {
  zip_error_t* err = zip_file_get_error(f);
  if (zip_error_code_zip(err) == ZIP_ER_CRC) return kCrcMismatch;
  return zip_error_strerror(err);
}

}  // namespace

EntryReader::EntryReader(SharedArchive& archive) : archive_(archive) {}

EntryReader::~EntryReader() {
  close();
  if (inflaterReady_) inflateEnd(&inflater_);
}

void EntryReader::close() {
  if (!file_) return;
  std::lock_guard lock(archive_.mu);
  zip_fclose(file_);
  file_ = nullptr;
}

Status EntryReader::open(zip_uint64_t index) {
  close();
  zip_stat_t st;
  zip_stat_init(&st);
  std::unique_lock lock(archive_.mu);
  if (zip_stat_index(archive_.zip, index, 0, &st) != 0) return fail(zip_strerror(archive_.zip));
  const zip_uint64_t needed =
      ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  mode_ = Mode::kLibzip;
  if ((st.valid & needed) == needed && st.encryption_method == ZIP_EM_NONE) {
    if (st.comp_method == ZIP_CM_STORE) mode_ = Mode::kStored;
    if (st.comp_method == ZIP_CM_DEFLATE) mode_ = Mode::kDeflated;
  }
  file_ = zip_fopen_index(archive_.zip, index, mode_ == Mode::kLibzip ? 0 : ZIP_FL_COMPRESSED);
  if (!file_) return fail(zip_strerror(archive_.zip));
  lock.unlock();

  size_ = st.size;
  crc_ = st.crc;
  produced_ = 0;
  runningCrc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  inputEnded_ = false;
  streamEnded_ = false;
  if (mode_ != Mode::kDeflated) return {};
  if (!input_) input_.reset(new char[kInputChunk]);
  inflater_.next_in = nullptr;
  inflater_.avail_in = 0;
  // Raw deflate: a zip entry carries no zlib header. The inflater, and its
  // 32 KiB window, are kept from one entry to the next.
  const int z = inflaterReady_ ? inflateReset(&inflater_) : inflateInit2(&inflater_, -MAX_WBITS);
  if (z != Z_OK) return fail("zlib: " + std::to_string(z));
  inflaterReady_ = true;
  return {};
}

Result<std::size_t> EntryReader::readStored(char* out, std::size_t cap) {
  std::lock_guard lock(archive_.mu);
  const zip_int64_t n = zip_fread(file_, out, cap);
  if (n < 0) return fail(zipFileError(file_));
  return static_cast<std::size_t>(n);
}

Result<std::size_t> EntryReader::read(char* out, std::size_t cap) {
  if (!file_ || cap == 0) return std::size_t{0};
  Result<std::size_t> got = std::size_t{0};
  switch (mode_) {
    // libzip inflates and checks the CRC-32 itself.
    case Mode::kLibzip:
      return readStored(out, cap);
    case Mode::kStored:
      got = readStored(out, cap);
      break;
    case Mode::kDeflated:
      got = inflateSome(out, cap);
      break;
  }
  if (!got) return got;
  if (*got == 0) {
    if (Status s = checkEnd(); !s) return fail(s.error());
    return got;
  }
  produced_ += *got;
  runningCrc_ = static_cast<std::uint32_t>(
      crc32(runningCrc_, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(*got)));
  // More bytes than the directory promises is a damaged archive; stop at once
  // rather than write them all.
  if (produced_ > size_) return fail(kSizeMismatch);
  return got;
}

Result<std::size_t> EntryReader::inflateSome(char* out, std::size_t cap) {
  inflater_.next_out = reinterpret_cast<Bytef*>(out);
  inflater_.avail_out = static_cast<uInt>(cap);
  while (inflater_.avail_out == cap && !streamEnded_) {
    if (inflater_.avail_in == 0 && !inputEnded_) {
      auto n = readStored(input_.get(), kInputChunk);
      if (!n) return n;
      inputEnded_ = *n == 0;
      inflater_.next_in = reinterpret_cast<Bytef*>(input_.get());
      inflater_.avail_in = static_cast<uInt>(*n);
    }
    const int z = inflate(&inflater_, Z_NO_FLUSH);
    if (z == Z_STREAM_END) {
      streamEnded_ = true;
    } else if (z == Z_BUF_ERROR && inputEnded_) {
      return fail(kBadStream);  // the stored bytes end inside the stream
    } else if (z != Z_OK && z != Z_BUF_ERROR) {
      return fail(kBadStream);
    }
  }
  return cap - inflater_.avail_out;
}

Status EntryReader::checkEnd() const {
  if (mode_ == Mode::kLibzip) return {};
  if (produced_ != size_) return fail(kSizeMismatch);
  if (runningCrc_ != crc_) return fail(kCrcMismatch);
  return {};
}

}  // namespace dalvo::cache
