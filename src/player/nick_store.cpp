#include "player/nick_store.h"

#include <leveldb/db.h>
#include <leveldb/options.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>

#include "base/textutil.h"
#include "core/file_edit_lock.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "player/text_rules.h"

namespace dalvo {
namespace fs = std::filesystem;

const char* const errNoNickStore = "penyimpanan Settings FiveM tidak ditemukan";

namespace {

constexpr std::string_view kLockFile = "LOCK";
constexpr std::string_view kOnceBackup = ".dalvobak";
constexpr std::string_view kRunSnapshot = ".dalvobak-run";

std::string originPrefix() {
  std::string p = "_";
  p += kFiveMGameOrigin;
  p += '\0';
  return p;
}

bool isOverrideKey(std::string_view key, const std::string& prefix) {
  return key.size() == prefix.size() + 1 + kNickOverrideItem.size() &&
         key.substr(0, prefix.size()) == prefix &&
         key.substr(key.size() - kNickOverrideItem.size()) == kNickOverrideItem;
}

// A folder of this user's alone (the copies hold FiveM's UI storage) in the
// temporary folder, removed with its contents when this goes; path() is
// empty when it could not be made.
class PrivateCopyDir {
 public:
  PrivateCopyDir() {
    if (auto made = platform::makePrivateTempFolder("dalvonick")) path_ = std::move(*made);
  }
  ~PrivateCopyDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  PrivateCopyDir(const PrivateCopyDir&) = delete;
  PrivateCopyDir& operator=(const PrivateCopyDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Opens a private copy, repairing it when its descriptor is damaged.
std::unique_ptr<leveldb::DB> openCopy(const std::string& dir) {
  leveldb::Options opts;
  opts.create_if_missing = true;
  leveldb::DB* db = nullptr;
  if (leveldb::DB::Open(opts, dir, &db).ok()) return std::unique_ptr<leveldb::DB>(db);
  if (!leveldb::RepairDB(dir, opts).ok()) return nullptr;
  if (leveldb::DB::Open(opts, dir, &db).ok()) return std::unique_ptr<leveldb::DB>(db);
  return nullptr;
}

// Walks the origin's key range of a private copy of folder; visit returns
// true to stop. False when no copy could be read.
template <class Visit>
bool scanOrigin(const std::string& folder, Visit visit) {
  PrivateCopyDir tmp;
  if (tmp.path().empty()) return false;
  if (!copyDirFiles(folder, tmp.path())) return false;
  auto db = openCopy(tmp.path());
  if (!db) return false;
  const std::string begin = originPrefix();
  std::string end = begin;
  end.back() = '\x01';
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
  for (it->Seek(begin); it->Valid() && it->key().ToString() < end; it->Next()) {
    if (visit(it->key().ToString(), it->value().ToString())) break;
  }
  return true;
}

fs::file_time_type freshness(const fs::path& dir) {
  // The file clock's epoch lies in the future (every file time is negative):
  // start below any time a file can have.
  fs::file_time_type newest = fs::file_time_type::min();
  std::error_code ec;
  fs::directory_iterator it(dir, ec), last;
  if (ec) return newest;
  for (; it != last; it.increment(ec)) {
    if (ec) break;
    std::error_code ec2;
    const auto t = fs::last_write_time(it->path(), ec2);
    if (!ec2 && t > newest) newest = t;
  }
  return newest;
}

std::string siblingPath(const std::string& folder, std::string_view suffix) {
  fs::path p = fs::path(folder);
  if (!p.has_filename()) p = p.parent_path();
  return (p.parent_path() / (p.filename().string() + std::string(suffix))).string();
}

void removeAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Makes a new folder named base + "-" + six random characters (mode 0755)
// and returns its path: a name no other write uses.
Result<std::string> makeUniqueFolder(const std::string& base) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::error_code ec;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = base + "-";
    for (int i = 0; i < 6; ++i) path += kChars[pick(gen)];
    if (fs::create_directory(path, ec)) {
      fs::permissions(path, fs::perms(0755), ec);
      return path;
    }
    if (ec) return fail("mkdir " + path + ": " + ec.message());
  }
  return fail("mkdir " + base + "-*: no free name");
}

// A new, uniquely named copy of folder's files beside base.
Result<std::string> makeSnapshot(const std::string& folder, const std::string& base) {
  auto made = makeUniqueFolder(base);
  if (!made) return made;
  if (Status s = copyDirFiles(folder, *made); !s) {
    removeAll(*made);
    return fail("gagal membuat cadangan: " + s.error());
  }
  return made;
}

// The one-time backup at once, made whole beside it and renamed into place,
// so a cut-short copy never passes for the backup. A backup that appeared
// meanwhile is kept.
Status makeOnceBackup(const std::string& folder, const std::string& once) {
  auto copy = makeSnapshot(folder, once + ".tmp");
  if (!copy) return fail(copy.error());
  auto renamed = platform::renameNoReplace(*copy, once);
  if (!renamed || !*renamed) removeAll(*copy);
  if (!renamed) return fail("gagal membuat cadangan: " + renamed.error());
  return Status::OK();
}

Status restore(const std::string& folder, const std::string& snapshot, const std::string& cause) {
  Status s = clearDirFiles(folder);
  if (s) s = copyDirFiles(snapshot, folder);
  if (!s) return fail(cause + " (GAGAL mengembalikan otomatis, cadangan ada di " + snapshot + ")");
  removeAll(snapshot);
  return fail(cause + " (penyimpanan dikembalikan seperti semula)");
}

}  // namespace

std::string encodeLocalStorageValue(std::string_view utf8) {
  const std::u32string cps = player::decodeUtf8(utf8);
  const bool narrow = std::all_of(cps.begin(), cps.end(), [](char32_t c) { return c <= 0xFF; });
  std::string out;
  if (narrow) {
    out += '\x01';
    for (char32_t c : cps) out += static_cast<char>(c);
    return out;
  }
  out += '\0';
  const auto unit = [&](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (char32_t c : cps) {
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (c >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string decodeLocalStorageValue(std::string_view bytes) {
  if (bytes.empty()) return {};
  const unsigned char kind = static_cast<unsigned char>(bytes[0]);
  const std::string_view body = bytes.substr(1);
  std::string out;
  if (kind == 0x01) {
    for (char c : body) text::appendUtf8(out, static_cast<unsigned char>(c));
    return out;
  }
  if (kind != 0x00) return std::string(body);
  std::u16string units;
  for (size_t i = 0; i + 1 < body.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(body[i]) |
                                          (static_cast<unsigned char>(body[i + 1]) << 8)));
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      text::appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      text::appendUtf8(out, 0xFFFD);
    } else {
      text::appendUtf8(out, u);
    }
  }
  return out;
}

std::string localStorageKey(std::string_view origin, std::string_view item) {
  std::string key = "_";
  key += origin;
  key += '\0';
  key += '\x01';
  key += item;
  return key;
}

Status copyDirFiles(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::directory_iterator it(from, ec), last;
  if (ec) return fail("baca folder " + from + ": " + ec.message());
  for (; it != last; it.increment(ec)) {
    if (ec) return fail("baca folder " + from + ": " + ec.message());
    if (!it->is_regular_file(ec) || it->path().filename() == kLockFile) continue;
    const fs::path dest = fs::path(to) / it->path().filename();
    // An old file goes first: the C++ library of the Windows build refuses to
    // overwrite any file (it takes them all for the source itself).
    std::error_code absent;
    if (fs::is_regular_file(fs::symlink_status(dest, absent))) fs::remove(dest, ec);
    if (!ec) fs::copy_file(it->path(), dest, ec);
    if (ec) return fail("salin " + it->path().string() + ": " + ec.message());
  }
  return Status::OK();
}

Status clearDirFiles(const std::string& folder) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  fs::directory_iterator it(folder, ec), last;
  if (ec) return fail("baca folder " + folder + ": " + ec.message());
  for (; it != last; it.increment(ec)) {
    if (ec) return fail("baca folder " + folder + ": " + ec.message());
    if (it->is_regular_file(ec) && it->path().filename() != kLockFile) doomed.push_back(it->path());
  }
  for (const fs::path& p : doomed) {
    fs::remove(p, ec);
    if (ec) return fail("hapus " + p.string() + ": " + ec.message());
  }
  return Status::OK();
}

std::vector<std::string> profileDirs(const std::string& fivemDir) {
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  const fs::path storage = fs::path(fivemDir) / "data" / "nui-storage";
  std::error_code ec;
  fs::directory_iterator it(storage, ec), last;
  for (; !ec && it != last; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("context-server_", 0) != 0) continue;
    const fs::path leveldb = it->path() / "Local Storage" / "leveldb";
    std::error_code ec2;
    if (!fs::is_directory(leveldb, ec2)) continue;
    found.emplace_back(freshness(leveldb), leveldb.string());
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

OverrideRead readOverrideFromDir(const std::string& folder) {
  OverrideRead r;
  const std::string prefix = originPrefix();
  scanOrigin(folder, [&](const std::string& key, const std::string& value) {
    if (!isOverrideKey(key, prefix)) return false;
    r = {decodeLocalStorageValue(value), folder, true};
    return true;
  });
  return r;
}

bool hasOrigin(const std::string& folder) {
  bool any = false;
  scanOrigin(folder, [&](const std::string&, const std::string&) { return any = true; });
  return any;
}

OverrideRead readNickOverride(const std::string& fivemDir) {
  for (const std::string& dir : profileDirs(fivemDir)) {
    if (OverrideRead r = readOverrideFromDir(dir); r.found) return r;
  }
  return {};
}

Status writeNickOverride(const std::string& fivemDir, const std::string& name,
                         const NickWriteChecks& checks) {
  // FiveM rewrites its storage as it runs; never open it for writing then,
  // even if its lock were somehow not held.
  if (checks.fivemRunning())
    return fail("tidak bisa membuka penyimpanan (FiveM masih terbuka?): FiveM sedang berjalan");
  for (const std::string& dir : profileDirs(fivemDir)) {
    if (readOverrideFromDir(dir).found || hasOrigin(dir))
      return writeNickOverrideDir(dir, name, checks);
  }
  return fail(errNoNickStore);
}

Status writeNickOverrideDir(const std::string& folder, const std::string& name,
                            const NickWriteChecks& checks) {
  // SetNickname and a Connect that applies the kept nickname may write at
  // once: the second would find the database locked by the first and blame
  // FiveM, and its restore could run on the first one's files.
  FileEditLock edit = lockFileForEdit(folder);
  const std::string once = siblingPath(folder, kOnceBackup);
  // Made before the first write ever; when its existence cannot be asked
  // about, skipped rather than risk replacing it.
  std::error_code ec;
  if (fs::symlink_status(once, ec).type() == fs::file_type::not_found) {
    if (Status s = makeOnceBackup(folder, once); !s) return s;
  }
  auto snapshot = makeSnapshot(folder, siblingPath(folder, kRunSnapshot));
  if (!snapshot) return fail(snapshot.error());
  const std::string run = *snapshot;

  leveldb::Options opts;
  opts.create_if_missing = false;
  leveldb::DB* raw = nullptr;
  if (leveldb::Status s = leveldb::DB::Open(opts, folder, &raw); !s.ok()) {
    removeAll(run);
    return fail("tidak bisa membuka penyimpanan (FiveM masih terbuka?): " + s.ToString());
  }
  std::unique_ptr<leveldb::DB> db(raw);
  leveldb::WriteOptions sync;
  sync.sync = true;
  const std::string key = localStorageKey(kFiveMGameOrigin, kNickOverrideItem);
  const leveldb::Status put =
      name.empty() ? db->Delete(sync, key) : db->Put(sync, key, encodeLocalStorageValue(name));
  db.reset();  // LevelDB's close reports nothing; a failed close shows in the read-back
  if (!put.ok()) return restore(folder, run, put.ToString());

  const OverrideRead back = checks.readBack(folder);
  const bool good = name.empty() ? !back.found : (back.found && back.value == name);
  if (!good) return restore(folder, run, "nilai tidak terbaca kembali setelah ditulis");
  removeAll(run);
  return Status::OK();
}

}  // namespace dalvo
