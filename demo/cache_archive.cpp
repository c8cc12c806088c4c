#include "demo/cache_archive.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace dalvo::demo {
namespace {

// One entry's contents: bytes of a xorshift sequence seeded by the entry, so
// they neither compress nor repeat between entries.
struct Generated {
  std::uint64_t size = 0;
  std::uint64_t seed = 0;
  std::uint64_t state = 0;
  std::uint64_t done = 0;
  time_t mtime = 0;
};

std::uint64_t next(std::uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

zip_int64_t generate(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* g = static_cast<Generated*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      g->state = g->seed * 0x9E3779B97F4A7C15ull + 1;
      g->done = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t n = std::min<std::uint64_t>(len, g->size - g->done);
      auto* out = static_cast<unsigned char*>(data);
      for (std::uint64_t i = 0; i < n; i += 8) {
        const std::uint64_t v = next(g->state);
        std::memcpy(out + i, &v, std::min<std::uint64_t>(8, n - i));
      }
      g->done += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = g->size;
      st->mtime = g->mtime;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
      delete g;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

// What a stored entry adds besides its contents: the local header and the
// central directory record (both carry the name), with room for the extra
// fields libzip may add.
constexpr std::uint64_t kPerEntryOverhead = 30 + 46 + 2 * 64;

std::string entryName(int i) {
  static const char* kKinds[] = {"ytd", "yft", "ydr", "ybn", "ymap"};
  return "pack/server-cache-priv/stream/part" + std::to_string(i % 8) + "/asset" +
         std::to_string(i) + "." + kKinds[i % 5];
}

}  // namespace

Status writeCacheArchive(const std::string& path, std::uint64_t totalBytes, int entries) {
  if (entries < 1) return fail("an archive needs at least one entry");
  const std::uint64_t overhead = kPerEntryOverhead * static_cast<std::uint64_t>(entries) + 22;
  const std::uint64_t content = totalBytes > overhead ? totalBytes - overhead : 0;
  int err = 0;
  zip_t* raw = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!raw) return fail("zip_open " + path + ": error " + std::to_string(err));
  std::unique_ptr<zip_t, void (*)(zip_t*)> z(raw, zip_discard);
  const time_t now = time(nullptr);
  for (int i = 0; i < entries; ++i) {
    auto* g = new Generated;
    g->size = content / entries + (static_cast<std::uint64_t>(i) < content % entries ? 1 : 0);
    g->seed = static_cast<std::uint64_t>(i) + 1;
    g->mtime = now;
    zip_source_t* src = zip_source_function(raw, generate, g);
    if (!src) {
      delete g;
      return fail(std::string("zip_source_function: ") + zip_strerror(raw));
    }
    const std::string name = entryName(i);
    const zip_int64_t idx = zip_file_add(raw, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      return fail("zip_file_add " + name + ": " + zip_strerror(raw));
    }
    zip_set_file_compression(raw, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  if (zip_close(raw) != 0) return fail("zip_close " + path + ": " + zip_strerror(raw));
  (void)z.release();
  return Status::OK();
}

}  // namespace dalvo::demo
