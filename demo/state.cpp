/*
 * Holds what the services share, in two ways: the verdict lives in a file and is read again on
 * each call, while players and presence live in memory under one mutex. The getters return copies,
 * so a caller can go through them after the lock is released.
 */
#include "demo/state.h"

#include <algorithm>

#include "base/textutil.h"
#include "platform/files.h"

namespace dalvo::demo {

const std::vector<std::string>& DemoState::verdicts() {
  static const std::vector<std::string> kAll = {"ok",          "update",   "force",
                                                "maintenance", "disabled", "offline"};
  return kAll;
}

std::string DemoState::verdict() const {
  auto text = platform::readFile(folder_.verdictFile(), 256);
  if (!text) return "ok";
  // Trimming drops the newline that setVerdict writes, and whatever an editor leaves around the
  // word.
  std::string word(text::trim(*text));
  const auto& all = verdicts();
  return std::find(all.begin(), all.end(), word) != all.end() ? word : "ok";
}

Status DemoState::setVerdict(const std::string& verdict) {
  const auto& all = verdicts();
  // Refused here, since verdict() would read an unknown word as ok.
  if (std::find(all.begin(), all.end(), verdict) == all.end())
    return fail("unknown verdict: " + verdict);
  return platform::replaceFile(folder_.verdictFile(), verdict + "\n", 0600);
}

void DemoState::setPlayers(const std::string& gate, int players) {
  std::lock_guard lock(mu_);
  players_[gate] = players;
}

std::map<std::string, int> DemoState::players() const {
  std::lock_guard lock(mu_);
  return players_;
}

void DemoState::setPresence(nlohmann::json activity) {
  std::lock_guard lock(mu_);
  presence_ = std::move(activity);
}

nlohmann::json DemoState::presence() const {
  std::lock_guard lock(mu_);
  return presence_;
}

}  // namespace dalvo::demo
