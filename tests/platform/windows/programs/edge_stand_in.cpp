// Stands in for msedge.exe in the tests of Edge's app window. Appends what it
// sees, one tab-separated record a line, to the file DALVO_EDGE_RECORD:
//   arg     VALUE            each argument after the program's name
//   launch  STATUS LOCATION  the answer to the --app address
//   page    STATUS           the answer to the address it was sent on to
//   again   STATUS           the --app address asked for a second time
//   window                   its window titled as the page exists
//   size    WIDTH HEIGHT     the window's inner size after each change
//   minimised                the window was minimised
//   close                    WM_CLOSE arrived; the program then ends
// With DALVO_EDGE_STUBBORN=1 it ignores WM_CLOSE (an Edge that hangs). Like
// Edge it holds a file open in its --user-data-dir folder while it runs.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

#include <httplib.h>

#include "platform/utf16_win.h"

namespace win = dalvo::platform::win;

namespace {

std::wstring g_record;
bool g_stubborn = false;

void record(const std::string& line) {
  if (FILE* f = _wfopen(g_record.c_str(), L"ab")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

std::string envValue(const wchar_t* name) {
  wchar_t buf[2048] = {};
  DWORD n = GetEnvironmentVariableW(name, buf, 2048);
  return n && n < 2048 ? win::narrow(std::wstring_view(buf, n)) : std::string();
}

// http://127.0.0.1:PORT/path?query -> the answers to it, as Edge would ask.
void fetch(const std::string& address) {
  const std::string rest = address.substr(address.find("//") + 2);
  const std::string hostPort = rest.substr(0, rest.find('/'));
  const std::string path = rest.substr(hostPort.size());
  const int port = std::stoi(hostPort.substr(hostPort.find(':') + 1));
  httplib::Client c("127.0.0.1", port);
  auto first = c.Get(path.c_str());
  const std::string location = first ? first->get_header_value("Location") : "";
  record("launch\t" + std::to_string(first ? first->status : 0) + "\t" + location);
  if (!location.empty()) {
    auto page = c.Get(location.c_str());
    record("page\t" + std::to_string(page ? page->status : 0));
  }
  auto again = c.Get(path.c_str());
  record("again\t" + std::to_string(again ? again->status : 0));
}

LRESULT CALLBACK onMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (wp == SIZE_MINIMIZED)
        record("minimised");
      else
        record("size\t" + std::to_string(LOWORD(lp)) + "\t" + std::to_string(HIWORD(lp)));
      return 0;
    case WM_CLOSE:
      record("close");
      if (!g_stubborn) DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int main() {
  g_record = win::widen(envValue(L"DALVO_EDGE_RECORD"));
  g_stubborn = envValue(L"DALVO_EDGE_STUBBORN") == "1";
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string app;
  int width = 800, height = 600;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = win::narrow(argv[i]);
    record("arg\t" + arg);
    if (arg.rfind("--app=", 0) == 0) app = arg.substr(6);
    // Edge keeps its profile's files open while it runs, so the folder
    // cannot be deleted until it has ended.
    if (arg.rfind("--user-data-dir=", 0) == 0) {
      const std::wstring folder = win::widen(arg.substr(16));
      CreateDirectoryW(folder.c_str(), nullptr);
      CreateFileW((folder + L"\\lockfile").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (arg.rfind("--window-size=", 0) == 0) {
      const std::string size = arg.substr(14);
      width = std::stoi(size);
      height = std::stoi(size.substr(size.find(',') + 1));
    }
  }
  LocalFree(argv);
  if (!app.empty()) fetch(app);

  WNDCLASSW wc{};
  wc.lpfnWndProc = onMessage;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"EdgeStandIn";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Dalvo Launcher", WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr, nullptr,
                              wc.hInstance, nullptr);
  if (!hwnd) return 1;
  ShowWindow(hwnd, SW_SHOWNORMAL);
  record("window");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
