// The launcher's window on Windows: the browser shell's page shown by
// Microsoft Edge as an app window (there is no web view to embed). Without
// Edge the page opens in the default browser and the user is told so.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace dalvo {

// The switches Edge is started with for the page at address, its profile
// kept in profileFolder, the window width × height.
std::vector<std::string> edgeWindowArguments(const std::string& address,
                                             const std::string& profileFolder, int width,
                                             int height);

// The messages shown when the page opens in the default browser instead:
// Edge is not installed.
inline constexpr char kEdgeMissingTitle[] = "Dalvo Launcher";
inline constexpr char kEdgeMissingText[] =
    "Microsoft Edge tidak ditemukan. Launcher dibuka di browser bawaan; tutup launcher "
    "dengan tombol Keluar di halamannya.";
// Edge is there but cannot be started.
inline constexpr char kEdgeFailedText[] =
    "Microsoft Edge tidak dapat dibuka. Launcher dibuka di browser bawaan; tutup launcher "
    "dengan tombol Keluar di halamannya.";

std::unique_ptr<Shell> makeEdgeWindowShell();

}  // namespace dalvo
