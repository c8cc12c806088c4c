// A child for the Windows platform tests, one mode per first argument:
//   args     writes its arguments as Windows hands them over (the wide command
//            line split by CommandLineToArgvW), its working folder and the
//            variables named in DALVO_PROBE_VARS (comma-separated) to the file
//            DALVO_PROBE_OUT: UTF-8 fields, each ended by a NUL byte.
//   sleep    sleeps for a minute.
//   signals  routes termination requests (onTerminationRequest), prints
//            "ready", then "request" for each one; ends with exit code 0 a
//            moment after the first.
//   fault    installs the fault handler, which prints "FAULT|<failure>" and the
//            stack, then reads through a null pointer.
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace win = dalvo::platform::win;

// Until platform.h declares it (see the report of this change).
namespace dalvo::platform {
void onFatalFault(std::function<void(const std::string& failure, const std::string& stack)> handler);
}

namespace probe {

int writeArgs() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string out;
  for (int i = 0; i < argc; ++i) out += win::narrow(argv[i]) + '\0';
  LocalFree(argv);
  out += std::string("--cwd--") + '\0';
  wchar_t cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
  out += win::narrow(std::wstring_view(cwd, n)) + '\0';
  out += std::string("--env--") + '\0';
  std::string vars = dalvo::platform::env("DALVO_PROBE_VARS");
  for (std::size_t start = 0; start <= vars.size();) {
    std::size_t comma = vars.find(',', start);
    if (comma == std::string::npos) comma = vars.size();
    const std::string name = vars.substr(start, comma - start);
    if (!name.empty()) {
      wchar_t value[32767];
      DWORD len = GetEnvironmentVariableW(win::widen(name).c_str(), value, 32767);
      out += name + (len ? "=" + win::narrow(std::wstring_view(value, len)) : std::string("<unset>")) +
             '\0';
    }
    start = comma + 1;
  }
  const std::wstring path = win::widen(dalvo::platform::env("DALVO_PROBE_OUT"));
  const std::wstring part = path + L".part";
  HANDLE h = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  CloseHandle(h);
  return MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}

int routeSignals() {
  static std::atomic<int> requests{0};
  dalvo::platform::onTerminationRequest([] {
    std::puts("request");
    std::fflush(stdout);
    ++requests;
  });
  std::puts("ready");
  std::fflush(stdout);
  for (int i = 0; i < 6000 && requests == 0; ++i) Sleep(10);
  Sleep(200);
  return requests > 0 ? 0 : 4;
}

[[gnu::noinline]] int readThroughNull(volatile int* p) { return *p + 1; }

}  // namespace probe

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "args") return probe::writeArgs();
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  if (mode == "signals") return probe::routeSignals();
  if (mode == "fault") {
    dalvo::platform::onFatalFault([](const std::string& failure, const std::string& stack) {
      std::printf("FAULT|%s\n%s", failure.c_str(), stack.c_str());
      std::fflush(stdout);
    });
    return probe::readThroughNull(nullptr);
  }
  return 1;
}
