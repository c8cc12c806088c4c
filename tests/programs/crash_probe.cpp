// The launcher's own entry path with a failure injected right after the
// application object is built. The error box is replaced by a line on
// standard output: "BOX|<title>|<text with newlines as \n>".
#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/crash_report.h"
#include "entry.h"

namespace probe {

// A named frame the crash report must show: the failure happens here, well
// below the handler that catches it.
[[gnu::noinline]] void failDuringStartUp() { throw std::runtime_error("gagal sengaja untuk uji"); }

}  // namespace probe

int main(int argc, char** argv) {
  dalvo::EntryHooks hooks;
  hooks.showPanicDialog = [](const std::string& title, const std::string& text) {
    std::string flat;
    for (char c : text) flat += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::printf("BOX|%s|%s\n", title.c_str(), flat.c_str());
    std::fflush(stdout);
  };
  hooks.afterNewApp = [](dalvo::App&) { probe::failDuringStartUp(); };
  return dalvo::runLauncher(argc, argv, hooks);
}
