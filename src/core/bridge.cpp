#include "core/bridge.h"

namespace dalvo {

Bridge::Answer Bridge::call(const std::string& name, const json::Json& args) const {
  auto it = ops_.find(name);
  if (it == ops_.end()) return {Outcome::kNotFound, "unknown operation " + name};
  // An operation runs on a worker thread: an unexpected failure there fails
  // the page's call with its text rather than ending the launcher.
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    return {Outcome::kFailed, std::string(e.what())};
  }
}

std::vector<std::string> Bridge::names() const {
  std::vector<std::string> out;
  for (const auto& [name, op] : ops_) out.push_back(name);
  return out;
}

}  // namespace dalvo
