#include <cstdlib>

#include "support/env.h"

namespace dalvo::testing {

void setEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace dalvo::testing
