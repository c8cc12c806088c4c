// The launcher's name and version, as the page, the status check, the HTTP
// client and the crash report state them.
#pragma once

namespace dalvo {

// The build's version ("1.0.5"); set by the build from the project version.
extern const char* const kVersion;
// The window's title, by which a second start also finds the running window.
inline constexpr const char* kWindowTitle = "Dalvo Launcher";
inline constexpr const char* kUserAgent = "VodedErarerez/1.0";

}  // namespace dalvo
