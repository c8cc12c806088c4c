// Error box: MessageBoxW when this process sits on an interactive desktop,
// else the text on standard error (a service, a session without one).

#include <windows.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {

bool hasDisplay() {
  // The window station a service runs in exists but is not shown to anyone.
  HWINSTA station = GetProcessWindowStation();
  if (!station) return false;
  USEROBJECTFLAGS flags{};
  if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void showErrorBox(const std::string& title, const std::string& text) {
  if (hasDisplay() && MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(title).c_str(),
                                  MB_OK | MB_ICONERROR) != 0)
    return;
  std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace dalvo::platform
