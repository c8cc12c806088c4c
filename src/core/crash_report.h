// The last-resort crash report: after an unexpected failure, one report is
// appended to "VodedErarerez-crash.log" in the temporary folder and the
// player is shown an error box.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace dalvo {

// "VodedErarerez-crash.log" in the temporary folder.
std::string panicLogPath();

// Appends one report (CR LF line ends) to the log at path.
Status writePanicLog(const std::string& path, const std::string& failure, const std::string& stack);

// A human-readable stack trace of the calling thread.
std::string captureStack();

// The stack where the failure being handled was thrown (see
// platform::thrownStack; exceptionObject null: this thread's latest throw).
// Call it in the handler, before anything else is thrown on this thread.
std::string stackOfThrow(const void* exceptionObject);

// The blocking error box (title, text).
using PanicDialog = std::function<void(const std::string& title, const std::string& text)>;

// The crash handler's work for a failure in flight: the report (with stack,
// the stack of the failing code; when omitted, the current one), the box.
// Returns the exit code the process must end with (1).
int recoverPanic(const std::string& failure, const std::string& stack,
                 const PanicDialog& dialog = platform::showErrorBox);
int recoverPanic(const std::string& failure);

}  // namespace dalvo
