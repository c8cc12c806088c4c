// Real LevelDB databases made at test time in FiveM's folder layout, and
// the writes' checks under the test's control: what every file of the
// nickname store's suite shares.
#pragma once

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/nick_store.h"
#include "support/temp_dir.h"

namespace dalvo {

using Items = std::map<std::string, std::string>;

inline std::string originKey(const std::string& item) {
  return localStorageKey(kFiveMGameOrigin, item);
}
inline const std::string kOverrideKey = originKey("nickOverride");

// A storage folder in FiveM's layout under fivemDir, holding items.
inline std::string makeStore(const std::string& fivemDir, const std::string& context,
                             const Items& items) {
  const std::filesystem::path dir = std::filesystem::path(fivemDir) / "data" / "nui-storage" /
                                    context / "Local Storage" / "leveldb";
  std::filesystem::create_directories(dir);
  leveldb::Options opts;
  opts.create_if_missing = true;
  leveldb::DB* db = nullptr;
  EXPECT_TRUE(leveldb::DB::Open(opts, dir.string(), &db).ok());
  db->Put({}, "VERSION", "1");
  for (const auto& [k, v] : items) db->Put({}, k, v);
  delete db;
  return dir.string();
}

// Every key and value of a database (opened directly; it must not be locked).
inline Items dump(const std::string& dir) {
  leveldb::DB* db = nullptr;
  EXPECT_TRUE(leveldb::DB::Open({}, dir, &db).ok()) << dir;
  Items out;
  if (!db) return out;
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator({}));
  for (it->SeekToFirst(); it->Valid(); it->Next())
    out[it->key().ToString()] = it->value().ToString();
  it.reset();
  delete db;
  return out;
}

// The snapshots and half-made backups beside a storage folder: none outlives
// a write that ended well or was put back.
inline std::vector<std::string> snapshotsBeside(const std::string& dir) {
  std::vector<std::string> out;
  const std::string base = std::filesystem::path(dir).filename().string();
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(dir).parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind(base + ".dalvobak-run", 0) == 0 || name.rfind(base + ".dalvobak.tmp", 0) == 0)
      out.push_back(name);
  }
  return out;
}

class NickStore : public ::testing::Test {
 protected:
  std::string fivem() const { return (dir_ / "FiveM.app").string(); }
  testing::TempDir dir_;
  bool running = false;  // what checks.fivemRunning answers
  // What the writes below are given; the read-back is the real one unless a
  // test replaces it.
  NickWriteChecks checks{[this] { return running; }};
};

}  // namespace dalvo
