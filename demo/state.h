// What the demo's services share and its control page shows: the status
// verdict (kept in a file of the demo folder, so it can be switched by hand
// too), the players on each gate, and the presence the launcher last set.
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"
#include "demo/folder.h"

namespace dalvo::demo {

class DemoState {
 public:
  explicit DemoState(DemoFolder folder) : folder_(std::move(folder)) {}

  const DemoFolder& folder() const { return folder_; }

  // ok, update, force, maintenance, disabled, offline.
  static const std::vector<std::string>& verdicts();
  // The verdict file's word; "ok" when it is missing or names no verdict.
  std::string verdict() const;
  Status setVerdict(const std::string& verdict);

  void setPlayers(const std::string& gate, int players);
  std::map<std::string, int> players() const;

  void setPresence(nlohmann::json activity);
  nlohmann::json presence() const;  // null before the first

 private:
  DemoFolder folder_;
  mutable std::mutex mu_;
  std::map<std::string, int> players_;
  nlohmann::json presence_;
};

}  // namespace dalvo::demo
