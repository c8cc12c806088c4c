#include "core/hosts.h"

#include <cstdlib>

namespace dalvo::hosts {

std::string overridable(const char* name, const char* fallback) {
  std::string var = std::string("DALVO_") + name + "_URL";
  const char* v = std::getenv(var.c_str());
  return (v && *v) ? std::string(v) : std::string(fallback);
}

std::string statusURL() { return overridable("STATUS", kStatusURL); }

std::string cdnBase() {
  std::string base = overridable("CDN", kCdnBase);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace dalvo::hosts
