// The per-user registry on Windows: HKEY_CURRENT_USER itself. Its calls
// return at once, so a stop request is honoured before each change starts.
#include <windows.h>

#include <stop_token>

#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {
namespace {

std::string where(const std::string& key) { return "registry HKEY_CURRENT_USER\\" + key; }

// HKEY_CURRENT_USER\key, created when missing, open for rights.
Result<HKEY> openOrCreate(const std::string& key, REGSAM rights) {
  HKEY out = nullptr;
  const LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, win::widen(key).c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, rights, nullptr, &out, nullptr);
  if (rc != ERROR_SUCCESS) return fail(where(key) + ": " + win::errorText(rc));
  return out;
}

}  // namespace

bool userRegistryAvailable() { return true; }

Status createUserRegistryKey(const std::string& key, std::stop_token stop) {
  if (stop.stop_requested()) return fail(where(key) + ": dibatalkan");
  auto k = openOrCreate(key, KEY_QUERY_VALUE | KEY_SET_VALUE);
  if (!k) return fail(k.error());
  RegCloseKey(*k);
  return Status::OK();
}

Status setUserRegistryString(const std::string& key, const std::string& name,
                             const std::string& data, std::stop_token stop) {
  if (stop.stop_requested()) return fail(where(key) + ": dibatalkan");
  auto k = openOrCreate(key, KEY_SET_VALUE);
  if (!k) return fail(k.error());
  // The value's name is its own argument: a name holding backslashes (a
  // program's full path) names one value, never a subkey.
  const std::wstring value = win::widen(name);
  const std::wstring text = win::widen(data);
  const LSTATUS rc =
      RegSetValueExW(*k, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(*k);
  if (rc != ERROR_SUCCESS) return fail(where(key) + "\\" + name + ": " + win::errorText(rc));
  return Status::OK();
}

std::string windowsPath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace dalvo::platform
