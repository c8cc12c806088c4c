// The setup's entry under the user's Apps & features
// (packaging/windows/dalvo-launcher.nsi writes it): after a self-update its
// DisplayVersion is brought up to the running build's.
#include <windows.h>

#include <filesystem>

#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {
namespace {

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\DalvoLauncher";

// A string value of key; empty when missing or not a string.
std::wstring stringValue(HKEY key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t))
    return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS)
    return {};
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

}  // namespace

void recordInstalledVersion(const std::string& programFolder, const std::string& version) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return;  // not installed by the setup (a portable copy, or uninstalled)
  const std::wstring installed = stringValue(key, L"InstallLocation");
  const std::wstring wanted = win::widen(version);
  std::error_code ec;
  if (!installed.empty() &&
      std::filesystem::equivalent(std::filesystem::path(installed),
                                  std::filesystem::path(win::widen(programFolder)), ec) &&
      stringValue(key, L"DisplayVersion") != wanted) {
    RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(wanted.c_str()),
                   static_cast<DWORD>((wanted.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

}  // namespace dalvo::platform
