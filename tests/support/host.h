// What the machine running the tests offers beyond the launcher's own needs.
#pragma once

namespace dalvo::testing {

// The Windows build of the tests (run under Wine here): no Python, Info-ZIP
// or other Linux tools, and no symbolic links (Wine makes none; Windows
// makes them only with a privilege).
#ifdef _WIN32
inline constexpr bool kWindowsBuild = true;
#else
inline constexpr bool kWindowsBuild = false;
#endif

}  // namespace dalvo::testing
