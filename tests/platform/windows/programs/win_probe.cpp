// A child for the Windows platform tests, one mode per first argument:
//   args     writes its arguments as Windows hands them over (the wide command
//            line split by CommandLineToArgvW), its working folder and the
//            environment's entries whose names begin with "DALVO_" in any
//            letter case, as listed, to the file DALVO_PROBE_OUT: UTF-8
//            fields, each ended by a NUL byte.
//   hold NAME [wait]
//            takes the named mutex as the launcher does (waiting for its
//            release with "wait") and prints "granted", then "presented" for
//            each come-to-front request, holding it for a minute; or prints
//            "refused" after asking the holder to come to the front.
//   signals  routes termination requests (onTerminationRequest), prints
//            "ready", then "request" for each one; ends with exit code 0 a
//            moment after the first.
//   fault    installs the fault handler, which prints "FAULT|<failure>" and the
//            stack, then reads through a null pointer.

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace win = dalvo::platform::win;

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
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
      if (CompareStringOrdinal(e, 6, L"DALVO_", 6, TRUE) == CSTR_EQUAL)
        out += win::narrow(e) + '\0';
    }
    FreeEnvironmentStringsW(block);
  }
  wchar_t target[MAX_PATH];
  const DWORD len = GetEnvironmentVariableW(L"DALVO_PROBE_OUT", target, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return 2;
  const std::wstring path(target, len);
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

int hold(const std::string& name, bool wait) {
  dalvo::platform::setPresentHandler([] {
    std::puts("presented");
    std::fflush(stdout);
  });
  dalvo::platform::MutexGrant grant =
      dalvo::platform::acquireNamedMutex(name, wait, dalvo::systemClock());
  if (!grant.mayRun) {
    dalvo::platform::focusExistingWindow(name);
    std::puts("refused");
    return 0;
  }
  std::puts("granted");
  std::fflush(stdout);
  Sleep(60000);
  return 0;
}

[[gnu::noinline]] int readThroughNull(volatile int* p) { return *p + 1; }

}  // namespace probe

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "args") return probe::writeArgs();
  if (mode == "signals") return probe::routeSignals();
  if (mode == "hold" && argc > 2)
    return probe::hold(argv[2], argc > 3 && std::string(argv[3]) == "wait");
  if (mode == "fault") {
    dalvo::platform::onFatalFault([](const std::string& failure, const std::string& stack) {
      std::printf("FAULT|%s\n%s", failure.c_str(), stack.c_str());
      std::fflush(stdout);
    });
    return probe::readThroughNull(nullptr);
  }
  return 1;
}
