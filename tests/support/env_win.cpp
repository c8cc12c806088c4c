#include <windows.h>

#include <cstdlib>

#include "platform/utf16_win.h"
#include "support/env.h"

namespace dalvo::testing {

// Both copies of the environment: Windows' own (GetEnvironmentVariableW,
// what the launcher reads and children inherit) and the C runtime's (getenv).
void setEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(platform::win::widen(name).c_str(), platform::win::widen(value).c_str());
  _wputenv_s(platform::win::widen(name).c_str(), platform::win::widen(value).c_str());
}

void unsetEnv(const std::string& name) {
  SetEnvironmentVariableW(platform::win::widen(name).c_str(), nullptr);
  _wputenv_s(platform::win::widen(name).c_str(), L"");
}

}  // namespace dalvo::testing
