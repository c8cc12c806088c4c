#include "platform/winsock_win.h"

#include <winsock2.h>

namespace dalvo::platform::win {

bool ensureWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace dalvo::platform::win
