#include "core/crash_report.h"

#include <filesystem>

#include "base/version.h"
#include "platform/platform.h"

namespace dalvo {

std::string panicLogPath() {
  return (std::filesystem::path(platform::tempDir()) / "VodedErarerez-crash.log").string();
}

Status writePanicLog(const std::string& path, const std::string& failure,
                     const std::string& stack) {
  const std::string report =
      "=== Dalvo Launcher Crash Report ===\r\nTime   : " + platform::localTimestamp() +
      "\r\nVersion: " + kVersion + "\r\nPanic  : " + failure + "\r\n\r\n" + stack + "\r\n";
  return platform::appendToOwnFile(path, report);
}

std::string captureStack() { return platform::captureStack(); }

std::string stackOfThrow(const void* exceptionObject) {
  return platform::thrownStack(exceptionObject);
}

int recoverPanic(const std::string& failure) { return recoverPanic(failure, captureStack()); }

int recoverPanic(const std::string& failure, const std::string& stack, const PanicDialog& dialog) {
  const std::string path = panicLogPath();
  (void)writePanicLog(path, failure, stack);
  dialog("Dalvo Launcher - Fatal Error", "Dalvo Launcher mengalami error tak terduga:\n" + failure +
                                             "\n\nDetail log disimpan di:\n" + path);
  return 1;
}

}  // namespace dalvo
