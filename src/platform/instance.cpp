// The part of the single instance that is alike on every system: who is
// told when a second start asks for the window.
#include <mutex>

#include "platform/instance_present.h"
#include "platform/platform.h"

namespace dalvo::platform {
namespace {

std::mutex g_handlerMu;
std::function<void()> g_presentHandler;

}  // namespace

void presentWindow() {
  std::function<void()> handler;
  {
    std::lock_guard lock(g_handlerMu);
    handler = g_presentHandler;
  }
  if (handler) handler();
}

void setPresentHandler(std::function<void()> handler) {
  std::lock_guard lock(g_handlerMu);
  g_presentHandler = std::move(handler);
}

}  // namespace dalvo::platform
