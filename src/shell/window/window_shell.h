// The GTK + WebKitGTK window: the page served through the dalvo:// scheme,
// calls through a script message handler, answers and events evaluated in
// the page on the GTK thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "shell/assets.h"
#include "shell/shell.h"

namespace dalvo {

// Where the window finds the page's files (findAsset in the launcher).
using AssetSource = std::function<const Asset*(std::string_view path)>;

// The origin the page is served from; its index is at kPageOrigin itself.
inline constexpr char kPageOrigin[] = "dalvo://app/";

// A window serving the files of assets. When the page reports that it has
// booted (dalvoHost.pageReady()), the line "DALVO_WINDOW_READY" goes to
// standard output.
std::unique_ptr<Shell> makeWindowShell(AssetSource assets);

}  // namespace dalvo
