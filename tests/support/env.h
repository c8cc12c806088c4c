// The test process's environment, changed the same way on every system (the
// launcher's code reads it through platform::env).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dalvo::testing {

void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// Sets (or, with nullopt, removes) environment variables of the test process
// and puts the old values back when it goes.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace dalvo::testing
