// Connect's link handler on Windows: the fivem: scheme registered for this
// user with record_args as its handler, which ShellExecuteExW then starts. A
// registration the user had is copied aside and put back. Wine 8 does not
// show the user's classes in HKEY_CLASSES_ROOT, where its shell looks: there
// the scheme is registered as well, and removed again.
#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "gates/link_recorder.h"
#include "platform/utf16_win.h"
#include "support/env.h"

namespace dalvo::testing {

namespace {

constexpr wchar_t kUserScheme[] = L"Software\\Classes\\fivem";
constexpr wchar_t kSaved[] = L"Software\\DalvoTestSavedFivemScheme";

bool exists(HKEY root, const wchar_t* key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

void put(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  const LSTATUS rc = RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS)
    throw std::runtime_error("link recorder: registry: " + platform::win::errorText(rc));
}

void registerScheme(HKEY root, const std::wstring& key, const std::wstring& command) {
  put(root, key, nullptr, L"URL:FiveM (test)");
  put(root, key, L"URL Protocol", L"");
  put(root, key + L"\\shell\\open\\command", nullptr, command);
}

// Copies the tree at from to to (replacing what was there).
bool copyTree(const wchar_t* from, const wchar_t* to) {
  HKEY src = nullptr, dst = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, from, 0, KEY_READ, &src) != ERROR_SUCCESS) return false;
  RegDeleteTreeW(HKEY_CURRENT_USER, to);
  bool ok = RegCreateKeyExW(HKEY_CURRENT_USER, to, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &dst,
                            nullptr) == ERROR_SUCCESS &&
            RegCopyTreeW(src, nullptr, dst) == ERROR_SUCCESS;
  RegCloseKey(src);
  if (dst) RegCloseKey(dst);
  return ok;
}

}  // namespace

struct LinkRecorder::Installed {
  explicit Installed(const std::string& record) : env({{"DALVO_RECORD_FILE", record}}) {}
  ScopedEnv env;  // the handler inherits it from this process
  bool saved = false;
  bool inClassesRoot = false;
};

LinkRecorder::LinkRecorder(const std::filesystem::path& dir, Handler handler) : dir_(dir) {
  std::filesystem::create_directories(dir);
  installed_ = std::make_unique<Installed>(record().string());
  std::filesystem::path program =
      handler == Handler::kRecords ? std::filesystem::path(DALVO_PROGRAMS_DIR) / "record_args.exe"
                                   : dir / "missing" / "record_args.exe";
  program.make_preferred();
  const std::wstring command = L"\"" + platform::win::widen(program.string()) + L"\" \"%1\"";
  if (exists(HKEY_CURRENT_USER, kUserScheme)) {
    if (!copyTree(kUserScheme, kSaved))
      throw std::runtime_error("link recorder: cannot keep the user's fivem: registration");
    installed_->saved = true;
    RegDeleteTreeW(HKEY_CURRENT_USER, kUserScheme);
  }
  registerScheme(HKEY_CURRENT_USER, kUserScheme, command);
  if (!exists(HKEY_CLASSES_ROOT, L"fivem")) {
    registerScheme(HKEY_CLASSES_ROOT, L"fivem", command);
    installed_->inClassesRoot = true;
  }
}

LinkRecorder::~LinkRecorder() {
  RegDeleteTreeW(HKEY_CURRENT_USER, kUserScheme);
  if (installed_->inClassesRoot) RegDeleteTreeW(HKEY_CLASSES_ROOT, L"fivem");
  if (installed_->saved && copyTree(kSaved, kUserScheme)) RegDeleteTreeW(HKEY_CURRENT_USER, kSaved);
}

}  // namespace dalvo::testing
