// A window around the browser shell's page: on Windows, Microsoft Edge's app
// window. The browser shell serves the page and the bridge as ever; the window
// only shows it, and the launcher acts on it through this interface.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/result.h"
#include "shell/shell.h"

namespace dalvo {

class PageWindow {
 public:
  virtual ~PageWindow() = default;
  // Shows the page at address, a one-time launch address that the browser
  // shell trades for its tokened page. closed is called once, on any thread,
  // when the window goes by the user's hand (or its program ends). Fails when
  // no window can be shown: the shell then ends with that error.
  virtual Status open(const std::string& address, std::function<void()> closed) = 0;
  // Each callable from any thread; nothing happens while no window exists.
  virtual void minimise() = 0;
  virtual void present() = 0;
  virtual void setSize(int width, int height) = 0;
  // Closes the window and waits a short while for its program to end.
  // Called once, when the shell's run ends.
  virtual void close() = 0;
};

// How long a launch address may wait for its one use.
inline constexpr std::chrono::seconds kLaunchCodeLife{60};

// The browser shell with window as the page's host: the address goes to the
// window (never printed), the page's Minimise, SetHeight and Quit act on it,
// a second start brings it forward, and its closing ends the shell.
std::unique_ptr<Shell> makeWindowedBrowserShell(std::unique_ptr<PageWindow> window);

}  // namespace dalvo
