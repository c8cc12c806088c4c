#include "cache/entry_reader.h"

#include <algorithm>
#include <cstdlib>

namespace dalvo::cache {
namespace {

// Stored bytes taken per turn of the lock: big enough that the lock is rare,
// small enough that a worker never waits long for it.
constexpr std::size_t kInputChunk = 64 << 10;
// The most an LZMA decoder may take. Its window never needs to be longer
// than the entry, so only entries larger than this with a larger window
// are refused.
constexpr std::uint64_t kLzmaMemory = 256ull << 20;
// What a zip entry's LZMA data starts with: the LZMA SDK's version (2 bytes),
// the length of the properties (2 bytes, always 5) and the properties.
constexpr std::size_t kLzmaHeader = 9;

const char* const kCrcMismatch = "CRC tidak cocok, arsip rusak";
const char* const kSizeMismatch = "ukuran tidak cocok, arsip rusak";
const char* const kBadStream = "data terkompresi rusak, arsip rusak";

std::string zipFileError(zip_file_t* f) {
  zip_error_t* err = zip_file_get_error(f);
  if (zip_error_code_zip(err) == ZIP_ER_CRC) return kCrcMismatch;
  return zip_error_strerror(err);
}

std::string methodName(zip_int32_t method) {
  switch (method) {
    case ZIP_CM_SHRINK:
      return "Shrink";
    case ZIP_CM_REDUCE_1:
    case ZIP_CM_REDUCE_2:
    case ZIP_CM_REDUCE_3:
    case ZIP_CM_REDUCE_4:
      return "Reduce";
    case ZIP_CM_IMPLODE:
      return "Implode";
    case ZIP_CM_DEFLATE64:
      return "Deflate64";
    case ZIP_CM_PKWARE_IMPLODE:
      return "PKWARE Implode";
    case ZIP_CM_BZIP2:
      return "bzip2";
    case ZIP_CM_TERSE:
      return "IBM TERSE";
    case ZIP_CM_LZ77:
      return "IBM LZ77";
    case ZIP_CM_LZMA2:
      return "LZMA2";
    case 93:
      return "Zstandard";
    case ZIP_CM_XZ:
      return "XZ";
    case ZIP_CM_JPEG:
      return "JPEG";
    case ZIP_CM_WAVPACK:
      return "WavPack";
    case ZIP_CM_PPMD:
      return "PPMd";
    default:
      return "nomor " + std::to_string(method);
  }
}

std::string encryptionName(zip_uint16_t method) {
  switch (method) {
    case ZIP_EM_TRAD_PKWARE:
      return "ZipCrypto";
    case ZIP_EM_AES_128:
      return "AES-128";
    case ZIP_EM_AES_192:
      return "AES-192";
    case ZIP_EM_AES_256:
      return "AES-256";
    default:
      return "metode " + std::to_string(method);
  }
}

}  // namespace

EntryReader::EntryReader(SharedArchive& archive) : archive_(archive) {}

EntryReader::~EntryReader() {
  close();
  if (inflaterReady_) inflateEnd(&inflater_);
  lzma_end(&lzma_);
}

std::string EntryReader::unsupported(const zip_stat_t& st) {
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return "file terenkripsi (" + encryptionName(st.encryption_method) + ") tidak didukung";
  if (!(st.valid & ZIP_STAT_COMP_METHOD)) return {};
  const zip_int32_t m = st.comp_method;
  if (m == ZIP_CM_STORE || m == ZIP_CM_DEFLATE || m == ZIP_CM_LZMA) return {};
  if (zip_compression_method_supported(m, 0)) return {};
  return "metode kompresi " + methodName(m) + " tidak didukung";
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
  if ((st.valid & needed) != needed) return fail("ukuran tidak diketahui, arsip rusak");
  mode_ = Mode::kLibzip;
  if (st.encryption_method == ZIP_EM_NONE) {
    if (st.comp_method == ZIP_CM_STORE) mode_ = Mode::kStored;
    if (st.comp_method == ZIP_CM_DEFLATE) mode_ = Mode::kDeflated;
    if (st.comp_method == ZIP_CM_LZMA) mode_ = Mode::kLzma;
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
  if (mode_ == Mode::kLzma) return startLzma();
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

Status EntryReader::startLzma() {
  unsigned char head[kLzmaHeader];
  for (std::size_t got = 0; got < kLzmaHeader;) {
    auto n = readStored(reinterpret_cast<char*>(head) + got, kLzmaHeader - got);
    if (!n) return fail(n.error());
    if (*n == 0) return fail(kBadStream);
    got += *n;
  }
  if (head[2] != 5 || head[3] != 0) return fail(kBadStream);
  // LZMA1EXT: the size is known from the directory, and the stream may or
  // may not end with an end marker (Python writes one, 7-Zip does not).
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, head + 4, 5) != LZMA_OK) return fail(kBadStream);
  auto* opts = static_cast<lzma_options_lzma*>(filters[0].options);
  opts->dict_size = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(size_, LZMA_DICT_SIZE_MIN, opts->dict_size));
  opts->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(*opts, size_);
  Status result;
  const std::uint64_t memory = lzma_raw_decoder_memusage(filters);
  if (memory > kLzmaMemory) {
    result = fail("jendela LZMA " + std::to_string(memory >> 20) + " MiB terlalu besar");
  } else if (lzma_raw_decoder(&lzma_, filters) != LZMA_OK) {
    result = fail("liblzma tidak dapat dimulai");
  }
  std::free(opts);  // liblzma allocated it with malloc (no allocator given)
  if (!input_) input_.reset(new char[kInputChunk]);
  lzma_.next_in = nullptr;
  lzma_.avail_in = 0;
  return result;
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
    case Mode::kLibzip:
    case Mode::kStored:
      got = readStored(out, cap);
      break;
    case Mode::kDeflated:
      got = inflateSome(out, cap);
      break;
    case Mode::kLzma:
      got = unlzmaSome(out, cap);
      break;
  }
  if (!got) return got;
  if (*got == 0) {
    if (Status s = checkEnd(); !s) return fail(s.error());
    return got;
  }
  produced_ += *got;
  // More bytes than the directory promises is a damaged (or hostile)
  // archive, whatever its method: stop before they are written.
  if (produced_ > size_) return fail(kSizeMismatch);
  // libzip checks the CRC-32 of what it decodes itself.
  if (mode_ != Mode::kLibzip)
    runningCrc_ = static_cast<std::uint32_t>(
        crc32(runningCrc_, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(*got)));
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

Result<std::size_t> EntryReader::unlzmaSome(char* out, std::size_t cap) {
  lzma_.next_out = reinterpret_cast<std::uint8_t*>(out);
  lzma_.avail_out = cap;
  while (lzma_.avail_out == cap && !streamEnded_) {
    if (lzma_.avail_in == 0 && !inputEnded_) {
      auto n = readStored(input_.get(), kInputChunk);
      if (!n) return n;
      inputEnded_ = *n == 0;
      lzma_.next_in = reinterpret_cast<const std::uint8_t*>(input_.get());
      lzma_.avail_in = *n;
    }
    const lzma_ret r = lzma_code(&lzma_, inputEnded_ ? LZMA_FINISH : LZMA_RUN);
    if (r == LZMA_STREAM_END) {
      streamEnded_ = true;
    } else if (r != LZMA_OK) {
      return fail(kBadStream);  // damaged, or the stored bytes end inside the stream
    }
  }
  return cap - lzma_.avail_out;
}

Status EntryReader::checkEnd() const {
  if (produced_ != size_) return fail(kSizeMismatch);
  if (mode_ != Mode::kLibzip && runningCrc_ != crc_) return fail(kCrcMismatch);
  return {};
}

}  // namespace dalvo::cache
