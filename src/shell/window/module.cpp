// The entry points of the window module (libdalvo-window.so). The module is
// linked against the launcher's own symbols, which the executable exports.
#include <gtk/gtk.h>

#include "shell/assets.h"
#include "shell/window/window_shell.h"

extern "C" {

__attribute__((visibility("default"))) dalvo::Shell* dalvo_window_shell_create() {
  return dalvo::makeWindowShell(dalvo::findAsset).release();
}

// A modal GTK error box; false when no display could be opened.
__attribute__((visibility("default"))) bool dalvo_window_error_box(const char* title,
                                                                   const char* text) {
  // Keep the C locale: text rules and number formats must not follow the
  // user's locale (Turkish letter case, decimal commas).
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", text);
  gtk_window_set_title(GTK_WINDOW(box), title);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

}  // extern "C"
