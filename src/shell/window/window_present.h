#pragma once

#include <gtk/gtk.h>

namespace dalvo {

// Restores window when minimised and brings it to the front. GTK thread.
void presentWindow(GtkWindow* window);

}  // namespace dalvo
