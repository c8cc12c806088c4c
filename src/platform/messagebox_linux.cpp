// Error box: a GTK dialog when a display exists, else the text on stderr.
#include <gtk/gtk.h>

#include <cstdio>

#include "platform/platform.h"

namespace dalvo::platform {

bool hasDisplay() { return !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty(); }

void showErrorBox(const std::string& title, const std::string& text) {
  if (hasDisplay() && gtk_init_check(nullptr, nullptr)) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    while (gtk_events_pending()) gtk_main_iteration();
    return;
  }
  std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace dalvo::platform
