// The one door to the GTK thread. Worker threads hand their closures here;
// answers, events and window calls reach GTK only through it.
#pragma once

#include <functional>

namespace dalvo {

// Runs fn on the thread that runs the default GLib main loop (the GTK thread),
// in the order posted. Callable from any thread. Closures posted after the
// main loop has ended are never run, so fn must not be needed for progress.
void postToUi(std::function<void()> fn);

}  // namespace dalvo
