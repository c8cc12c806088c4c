// The WebKit context of the window: the page's files served through the
// dalvo:// scheme, and every piece of web-view data kept in one folder.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/window/window_shell.h"

namespace dalvo {

// A new context (the caller owns the reference) that serves assets at
// kPageOrigin and keeps local storage, caches and cookies under dataFolder.
WebKitWebContext* makeWebContext(AssetSource assets, const std::string& dataFolder);

}  // namespace dalvo
