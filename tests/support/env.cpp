#include "support/env.h"

#include <cstdlib>

namespace dalvo::testing {

ScopedEnv::ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
  for (auto& [name, value] : vars) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setEnv(name, *value);
    else
      unsetEnv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      setEnv(it->first, *it->second);
    else
      unsetEnv(it->first);
  }
}

}  // namespace dalvo::testing
