#include "shell/window/ui_thread.h"

#include <glib.h>

namespace dalvo {

void postToUi(std::function<void()> fn) {
  using Closure = std::function<void()>;
  // An idle source rather than g_main_context_invoke: invoke runs at once when
  // called on the GTK thread, which would let a later closure overtake one
  // still queued.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Closure*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Closure(std::move(fn)), [](gpointer p) { delete static_cast<Closure*>(p); });
}

}  // namespace dalvo
