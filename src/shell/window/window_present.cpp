// Kept apart from the shell: the X11 headers define macros (Status, None)
// that clash with the launcher's own names.
#include "shell/window/window_present.h"

#include <gdk/gdkx.h>

namespace dalvo {

void presentWindow(GtkWindow* window) {
  gtk_window_deiconify(window);
  // Window managers refuse focus requests stamped "current time" as focus
  // stealing; on X11 the server's time passes that check.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gdk));
  } else {
    gtk_window_present(window);
  }
}

}  // namespace dalvo
