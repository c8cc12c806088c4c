#include "core/hosts.h"

#include "platform/platform.h"

namespace dalvo::hosts {

std::string overridable(const char* name, const char* fallback) {
  std::string var = std::string("DALVO_") + name + "_URL";
  std::string v = platform::env(var.c_str());
  return v.empty() ? std::string(fallback) : v;
}

std::string statusURL() { return overridable("STATUS", kStatusURL); }

std::string cdnBase() {
  std::string base = overridable("CDN", kCdnBase);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace dalvo::hosts
