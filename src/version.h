#pragma once

namespace dalvo {

// Shown by the page, sent with the status check, written into crash reports.
inline constexpr const char* kVersion = "1.0.5";
inline constexpr const char* kWindowTitle = "Dalvo Launcher";
inline constexpr const char* kUserAgent = "VodedErarerez/1.0";

}  // namespace dalvo
