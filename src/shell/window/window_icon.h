#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/window/window_shell.h"

namespace dalvo {

// The window's icon (the caller owns the reference): the page's logo.webp
// when this system's gdk-pixbuf can read WebP, else a drawn mark.
GdkPixbuf* makeWindowIcon(const AssetSource& assets);

}  // namespace dalvo
