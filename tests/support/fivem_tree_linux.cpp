#include <leveldb/db.h>

#include <stdexcept>

#include "support/fivem_tree.h"

namespace dalvo::testing {

struct HeldStorage::Holder {
  std::unique_ptr<leveldb::DB> db;
};

HeldStorage::HeldStorage(const std::string& leveldbDir) : holder_(std::make_unique<Holder>()) {
  leveldb::DB* db = nullptr;
  const leveldb::Status st = leveldb::DB::Open({}, leveldbDir, &db);
  if (!st.ok()) throw std::runtime_error("hold " + leveldbDir + ": " + st.ToString());
  holder_->db.reset(db);
}

HeldStorage::~HeldStorage() = default;

}  // namespace dalvo::testing
