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

#include "base/textutil.h"
#include "cache/entry_reader.h"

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

bool isSlash(char c) { return c == '/' || c == '\\'; }

// The name without one leading "./" and without its leading slashes; "\"
// counts as "/". Empty for a name of slashes only.
std::string_view trimmed(std::string_view name) {
  if (name.size() >= 2 && name[0] == '.' && isSlash(name[1])) name.remove_prefix(2);
  while (!name.empty() && isSlash(name.front())) name.remove_prefix(1);
  return name;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when path starts with prefix (written with "/"), letters compared
// without case and "\" taken as "/".
bool startsWithPath(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (isSlash(path[i]) && prefix[i] == '/') continue;
    if (lowerAscii(path[i]) != lowerAscii(prefix[i])) return false;
  }
  return true;
}

// True for a name that climbs out of its folder or names a drive: checked on
// the raw name, before any prefix is cut.
bool unsafeName(std::string_view stored) {
  std::string n(stored);
  std::replace(n.begin(), n.end(), '\\', '/');
  if (n.rfind("..", 0) == 0 || n.find("../") != std::string::npos) return true;
  std::string_view rest = n;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg == "..") return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // "C:" or "C:/...": absolute on the system the archives are made on.
  std::string_view lead = n;
  while (!lead.empty() && lead.front() == '/') lead.remove_prefix(1);
  return lead.size() >= 2 && lead[1] == ':' && std::isalpha(static_cast<unsigned char>(lead[0]));
}

struct Entry {
  zip_uint64_t index = 0;
  std::string stored;
  fs::path dest;
};

std::string unsafe(const std::string& name) {
  return "jalur file tidak aman di dalam zip: " + name;
}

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

Status extractOne(EntryReader& reader, const Entry& e, char* buf, Reporter& reporter) {
  std::error_code ec;
  fs::create_directories(e.dest.parent_path(), ec);
  if (ec) return fail("membuat folder " + e.dest.parent_path().string() + ": " + ec.message());
  if (Status s = reader.open(e.index); !s)
    return fail("gagal membuka " + e.stored + " di dalam zip: " + s.error());
  const std::string path = e.dest.string();
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
  if (!out) return fail("membuat " + path + ": " + std::strerror(errno));
  std::setvbuf(out.get(), nullptr, _IONBF, 0);
  const std::string current = e.dest.filename().string();
  Status result;
  for (;;) {
    auto n = reader.read(buf, kChunk);
    if (!n) {
      result = fail("gagal membaca " + e.stored + " dari zip: " + n.error());
      break;
    }
    if (*n == 0) break;
    if (std::fwrite(buf, 1, *n, out.get()) != *n) {
      result = fail("menulis " + path + ": " + std::strerror(errno));
      break;
    }
    reporter.add(static_cast<std::int64_t>(*n), current);
  }
  reader.close();
  std::FILE* f = out.release();
  if (std::fclose(f) != 0 && result.ok())
    result = fail("menulis " + path + ": " + std::strerror(errno));
  // A half-written or corrupt file is worse than none: FiveM would load it.
  if (!result.ok()) fs::remove(e.dest, ec);
  return result;
}

}  // namespace

std::string detectStripPrefix(const std::vector<std::string_view>& names) {
  // The names are looked at in place: a large archive's names are not copied.
  auto all = [&](std::string_view p) {
    return std::all_of(names.begin(), names.end(), [&](std::string_view n) {
      n = trimmed(n);
      return n.empty() || startsWithPath(n, p);
    });
  };
  if (std::all_of(names.begin(), names.end(),
                  [](std::string_view n) { return trimmed(n).empty(); }))
    return {};
  if (all("data/server-cache-priv/")) return "data/server-cache-priv/";
  if (all("server-cache-priv/")) return "server-cache-priv/";

  std::string root;  // the one top folder, "/" included
  for (std::string_view n : names) {
    n = trimmed(n);
    if (n.empty()) continue;
    const auto slash = std::find_if(n.begin(), n.end(), isSlash) - n.begin();
    if (static_cast<std::size_t>(slash) == n.size()) return {};
    const std::string_view seg = n.substr(0, static_cast<std::size_t>(slash));
    if (seg == "." || seg.find("..") != std::string_view::npos) return {};
    if (root.empty()) {
      root = std::string(seg) + "/";
    } else if (!text::equalFold(std::string_view(root).substr(0, root.size() - 1), seg)) {
      return {};
    }
  }
  const std::string_view rootName = std::string_view(root).substr(0, root.size() - 1);
  bool anyRest = false;
  for (std::string_view n : names) {
    n = trimmed(n);
    if (n.empty()) continue;
    // The top folder's own entry, spelt as the first name spells it.
    if (n.size() == root.size() && n.substr(0, rootName.size()) == rootName && isSlash(n.back()))
      continue;
    anyRest = true;
    if (!startsWithPath(n.substr(root.size()), "server-cache-priv/")) return root;
  }
  return anyRest ? root + "server-cache-priv/" : root;
}

CacheKinds cacheKinds(const std::vector<std::string_view>& names) {
  CacheKinds k;
  for (std::string_view n : names) {
    n = trimmed(n);
    if (startsWithPath(n, "server-cache-priv/") || startsWithPath(n, "data/server-cache-priv/"))
      k.priv = true;
    if (startsWithPath(n, "cache/") || startsWithPath(n, "data/cache/")) k.plain = true;
  }
  return k;
}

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
  const std::string rootText = root.string();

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
    if (unixAttrs && unixType == kUnixLink) return fail(unsafe(std::string(name)));
    if (!dirs[i] && (st.valid & ZIP_STAT_SIZE)) total += static_cast<std::int64_t>(st.size);
  }
  const std::string prefix = detectStripPrefix(names);

  // Where entry i goes: nothing for the prefix folders, an error for a name
  // that would land outside the target.
  auto destOf = [&](std::size_t i, fs::path& dest) -> std::optional<Status> {
    const std::string stored(names[i]);
    if (unsafeName(stored)) return Status(fail(unsafe(stored)));
    std::string rel = stored;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (rel.rfind("./", 0) == 0) rel.erase(0, 2);
    // The folders that make up the prefix itself ("pack/" of
    // "pack/server-cache-priv/") hold nothing of their own.
    if (dirs[i] && !prefix.empty() && startsWithPath(prefix, rel)) return std::nullopt;
    if (!prefix.empty() && startsWithPath(rel, prefix)) rel.erase(0, prefix.size());
    rel.erase(0, rel.find_first_not_of('/'));
    if (rel.find_first_not_of('/') == std::string::npos) return std::nullopt;
    std::string d = (root / rel).lexically_normal().string();
    if (!d.empty() && d.back() == '/' && d.size() > 1) d.pop_back();
    if (d != rootText && d.rfind(rootText + "/", 0) != 0) return Status(fail(unsafe(stored)));
    if (!dirs[i] && d == rootText) return Status(fail(unsafe(stored)));
    dest = std::move(d);
    return Status();
  };

  // Every name is checked before anything is written, so an archive with one
  // bad entry leaves the target as it was.
  std::vector<std::uint32_t> files;
  fs::path dest;
  for (std::size_t i = 0; i < n; ++i) {
    auto r = destOf(i, dest);
    if (r && !r->ok()) return *r;
    if (r && !dirs[i]) files.push_back(static_cast<std::uint32_t>(i));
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
        s = fail("ekstraksi dibatalkan");
      } else {
        Entry e;
        e.index = files[i];
        e.stored = names[files[i]];
        (void)destOf(files[i], e.dest);
        s = extractOne(reader, e, buf.get(), reporter);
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
