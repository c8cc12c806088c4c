#pragma once
// The argument and environment vectors posix_spawn takes, shared by the
// platform layer's detached start and the demo's attached one
// (demo/system_linux.cpp); no other caller needs it.

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace dalvo::platform {

struct SpawnVectors {
  std::vector<char*> argv;  // null-terminated, pointing into the caller's strings
  std::vector<char*> envp;  // ours, less what extraEnv names, then extraEnv
};

// A variable named in extraEnv replaces ours: the child must read the value
// given here, not an inherited one of the same name.
inline SpawnVectors spawnVectors(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& extraEnv) {
  SpawnVectors v;
  for (const auto& a : argv) v.argv.push_back(const_cast<char*>(a.c_str()));
  v.argv.push_back(nullptr);
  auto overridden = [&](const char* entry) {
    std::string_view name(entry, std::strcspn(entry, "="));
    for (const auto& e : extraEnv) {
      if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
        return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!overridden(*e)) v.envp.push_back(*e);
  }
  for (const auto& e : extraEnv) v.envp.push_back(const_cast<char*>(e.c_str()));
  v.envp.push_back(nullptr);
  return v;
}

}  // namespace dalvo::platform
