#include "cache/extract.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cache/dest_checks.h"
#include "cache/entry_reader.h"
#include "platform/files.h"

namespace dalvo::cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes written per call: each worker holds one such buffer.
constexpr std::size_t kChunk = 256 << 10;
constexpr auto kReportInterval = 150ms;
// Unix file types in the high half of a zip entry's external attributes.
constexpr std::uint32_t kUnixTypeMask = 0170000, kUnixLink = 0120000, kUnixDir = 0040000;
constexpr std::uint32_t kDosDirectory = 0x10;
const char* const kCancelled = "ekstraksi dibatalkan";

struct ZipCloser {
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

Result<ZipPtr> openZip(const std::string& archive) {
  int code = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail("file zip tidak valid: " + text);
  }
  return ZipPtr(z);
}

struct Entry {
  zip_uint64_t index = 0;
  std::string stored;
  fs::path dest;
};

// Reports extraction progress from any worker, at most every 150 ms.
class Reporter {
 public:
  Reporter(const ExtractCallback& cb, Clock& clock, std::int64_t total)
      : cb_(cb), clock_(clock), total_(total) {}

  void add(std::int64_t bytes, const std::string& current) {
    std::lock_guard lock(mu_);
    done_ += bytes;
    if (!cb_) return;
    const auto now = clock_.steadyNow();
    if (reported_ && now - last_ < kReportInterval) return;
    reported_ = true;
    last_ = now;
    ExtractProgress p;
    p.state = "extracting";
    p.done = done_;
    p.total = total_;
    p.percent = total_ < 1 ? 0 : double(done_) / double(total_) * 100;
    p.current = current;
    p.message = "Mengekstrak: " + current;
    cb_(p);
  }

  void finish() {
    if (!cb_) return;
    std::lock_guard lock(mu_);
    cb_(ExtractProgress{"done", done_, total_, 100, "", "Ekstraksi cache selesai."});
  }

 private:
  const ExtractCallback& cb_;
  Clock& clock_;
  std::mutex mu_;
  const std::int64_t total_;
  std::int64_t done_ = 0;
  bool reported_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// A new file beside dest, opened for writing under a name of its own. The
// name is never shared: not with another worker, not with a second
// extraction, not with a leftover of a run that was killed.
std::unique_ptr<std::FILE, FileCloser> createTemporary(const fs::path& dest, std::string& name) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string prefix = platform::tempNamePrefix(dest.string());
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix + std::to_string(counter.fetch_add(1));
    // "x": O_EXCL, which also refuses to open through a link of that name.
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(name.c_str(), "wbx"));
    if (f || errno != EEXIST) return f;
  }
  return nullptr;
}

// Writes one entry under a temporary name beside its destination and renames
// it over the destination once it is whole and checked: a cut (Quit, a kill,
// a full disk, damaged data) never leaves a torn file under the final name,
// and a link standing there is replaced, not written through. Stops between
// chunks once stop is requested.
Status extractOne(EntryReader& reader, const Entry& e, char* buf, Reporter& reporter,
                  const std::stop_token& stop) {
  std::error_code ec;
  fs::create_directories(e.dest.parent_path(), ec);
  if (ec) return fail("membuat folder " + e.dest.parent_path().string() + ": " + ec.message());
  if (Status s = reader.open(e.index); !s)
    return fail("gagal membuka " + e.stored + " di dalam zip: " + s.error());
  std::string temp;
  std::unique_ptr<std::FILE, FileCloser> out = createTemporary(e.dest, temp);
  if (!out) return fail("membuat " + temp + ": " + std::strerror(errno));
  std::setvbuf(out.get(), nullptr, _IONBF, 0);
  const std::string current = e.dest.filename().string();
  Status result;
  for (;;) {
    if (stop.stop_requested()) {
      result = fail(kCancelled);
      break;
    }
    auto n = reader.read(buf, kChunk);
    if (!n) {
      result = fail("gagal membaca " + e.stored + " dari zip: " + n.error());
      break;
    }
    if (*n == 0) break;
    if (std::fwrite(buf, 1, *n, out.get()) != *n) {
      result = fail("menulis " + temp + ": " + std::strerror(errno));
      break;
    }
    reporter.add(static_cast<std::int64_t>(*n), current);
  }
  reader.close();
  std::FILE* f = out.release();
  if (std::fclose(f) != 0 && result.ok())
    result = fail("menulis " + temp + ": " + std::strerror(errno));
  if (result.ok()) {
    fs::rename(temp, e.dest, ec);
    if (ec) result = fail("mengganti " + e.dest.string() + ": " + ec.message());
  }
  if (!result.ok()) fs::remove(temp, ec);
  return result;
}

}  // namespace

Result<CacheKinds> zipCacheKinds(const std::string& archive) {
  auto z = openZip(archive);
  if (!z) return fail(z.error());
  const zip_int64_t count = zip_get_num_entries(z->get(), 0);
  std::vector<std::string_view> names;
  names.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* n = zip_get_name(z->get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    names.emplace_back(n ? n : "");
  }
  return cacheKinds(names);
}

Status extractZipWithProgress(std::stop_token stop, const std::string& archive,
                              const std::string& target, const ExtractCallback& callback,
                              Clock& clock, int threads) {
  auto opened = openZip(archive);
  if (!opened) return fail(opened.error());
  zip_t* z = opened->get();

  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail("membuat folder " + target + ": " + ec.message());
  fs::path root = fs::absolute(target, ec).lexically_normal();
  if (ec) return fail("folder " + target + ": " + ec.message());
  if (!root.has_filename()) root = root.parent_path();

  // The names stay where libzip keeps them (the prefix needs them all), and
  // each destination is worked out again where it is needed, so a large
  // archive costs little memory beyond libzip's own directory.
  const zip_int64_t count = zip_get_num_entries(z, 0);
  const std::size_t n = static_cast<std::size_t>(std::max<zip_int64_t>(count, 0));
  std::vector<std::string_view> names(n);
  std::vector<bool> dirs(n);
  std::int64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, i, ZIP_FL_ENC_GUESS, &st) != 0)
      return fail("file zip tidak valid: " + std::string(zip_strerror(z)));
    names[i] = st.name ? st.name : "";
    const std::string_view name = names[i];
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(z, i, 0, &opsys, &attr);
    const std::uint32_t unixType = (attr >> 16) & kUnixTypeMask;
    const bool unixAttrs = opsys == ZIP_OPSYS_UNIX;
    dirs[i] = (!name.empty() && (name.back() == '/' || name.back() == '\\')) ||
              (unixAttrs && unixType == kUnixDir) || (!unixAttrs && (attr & kDosDirectory));
    // A link entry would let a later entry write through it anywhere.
    if (unixAttrs && unixType == kUnixLink) return fail(unsafePathMessage(name));
    if (dirs[i]) continue;
    // A method no reader here knows, found half-way, would leave half a cache.
    if (std::string why = EntryReader::unsupported(st); !why.empty())
      return fail(why + " di dalam zip: " + std::string(name));
    if (st.valid & ZIP_STAT_SIZE) total += static_cast<std::int64_t>(st.size);
  }

  const EntryPlacer placer(root, detectStripPrefix(names));
  // Where entry i goes: nothing for the prefix folders, an error for a name
  // that would land outside the target.
  auto destOf = [&](std::size_t i, fs::path& dest) -> std::optional<Status> {
    auto placed = placer.place(names[i], dirs[i]);
    if (!placed) return Status(fail(placed.error()));
    if (!*placed) return std::nullopt;
    dest = std::move(**placed);
    return Status();
  };

  // Every name is checked before anything is written, so an archive with one
  // bad entry leaves the target as it was.
  std::vector<std::uint32_t> files;
  DuplicateFinder duplicates;
  LinkGuard links(root);
  fs::path dest;
  for (std::size_t i = 0; i < n; ++i) {
    auto r = destOf(i, dest);
    if (!r) continue;
    if (!r->ok()) return *r;
    if (!dirs[i]) files.push_back(static_cast<std::uint32_t>(i));
    duplicates.add(dest, static_cast<std::uint32_t>(i));
    const fs::path link = links.linkOnWay(dirs[i] ? dest : dest.parent_path());
    if (!link.empty())
      return fail("folder " + link.string() +
                  " adalah tautan (symlink); ekstraksi tidak menulis lewat tautan: " +
                  std::string(names[i]));
  }
  // Two workers writing one file at once would interleave their bytes; and
  // names that differ only in letter case are one file on Windows.
  fs::path other;
  auto twin = duplicates.find([&](std::uint32_t a, std::uint32_t b) {
    if (dirs[a] && dirs[b]) return false;  // a folder listed twice is harmless
    (void)destOf(a, dest);
    (void)destOf(b, other);
    return destinationKey(dest) == destinationKey(other);
  });
  if (twin) {
    std::string msg = "nama file ganda di dalam zip: " + std::string(names[twin->second]);
    if (names[twin->first] != names[twin->second])
      msg += " (sama dengan " + std::string(names[twin->first]) + ")";
    return fail(msg);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!dirs[i] || !destOf(i, dest)) continue;
    fs::create_directories(dest, ec);
    if (ec) return fail("membuat folder " + dest.string() + ": " + ec.message());
  }

  Reporter reporter(callback, clock, total);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errMu;
  Status firstError;
  std::size_t firstErrorAt = files.size();

  SharedArchive shared;
  shared.zip = z;
  auto work = [&] {
    EntryReader reader(shared);
    std::unique_ptr<char[]> buf(new char[kChunk]);
    for (;;) {
      if (failed.load()) return;
      std::size_t i = next.fetch_add(1);
      if (i >= files.size()) return;
      Status s;
      if (stop.stop_requested()) {
        s = fail(kCancelled);
      } else {
        Entry e;
        e.index = files[i];
        e.stored = names[files[i]];
        (void)destOf(files[i], e.dest);
        s = extractOne(reader, e, buf.get(), reporter, stop);
      }
      if (!s.ok()) {
        std::lock_guard lock(errMu);
        if (i < firstErrorAt) {
          firstErrorAt = i;
          firstError = s;
        }
        failed = true;
        return;
      }
    }
  };

  const int workers = std::max(1, std::min<int>(threads, static_cast<int>(files.size())));
  {
    std::vector<std::jthread> pool;
    for (int i = 1; i < workers; ++i) pool.emplace_back(work);
    work();
  }
  if (!firstError.ok()) return firstError;
  reporter.finish();
  return {};
}

}  // namespace dalvo::cache
