// Steam's registry values on Windows: the registry itself. A string value
// is returned as it stands (an expandable one with its variables expanded),
// a DWORD as its decimal text; any other type is refused.
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/textutil.h"
#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {
namespace {

std::string typeName(DWORD type) {
  switch (type) {
    case REG_BINARY:
      return "REG_BINARY";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    case REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
      return "REG_LINK";
    case REG_NONE:
      return "REG_NONE";
    case REG_DWORD:
      return "REG_DWORD";
    default:
      return "tipe " + std::to_string(type);
  }
}

enum class Found { kValue, kMissing, kFailed };

// Reads name in key as the view (KEY_WOW64_64KEY or KEY_WOW64_32KEY) sees it.
Found readValue(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view,
                const std::string& where, std::string& out) {
  HKEY k = nullptr;
  LSTATUS rc = RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &k);
  if (rc == ERROR_FILE_NOT_FOUND) return Found::kMissing;
  if (rc != ERROR_SUCCESS) {
    out = "registry: " + where + ": " + win::errorText(rc);
    return Found::kFailed;
  }
  DWORD type = 0;
  std::vector<BYTE> data(256);
  for (;;) {
    DWORD size = static_cast<DWORD>(data.size());
    // RegGetValueW ends a string with its NUL even when the stored one lacks it.
    rc = RegGetValueW(k, nullptr, name.c_str(), RRF_RT_ANY, &type, data.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      data.resize(std::max<std::size_t>(size, data.size() * 2));
      continue;
    }
    data.resize(rc == ERROR_SUCCESS ? size : 0);
    break;
  }
  RegCloseKey(k);
  if (rc == ERROR_FILE_NOT_FOUND) return Found::kMissing;
  if (rc != ERROR_SUCCESS) {
    out = "registry: " + where + ": " + win::errorText(rc);
    return Found::kFailed;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()),
                           data.size() / sizeof(wchar_t));
    text = text.substr(0, text.find(L'\0'));
    out = win::narrow(text);
    return Found::kValue;
  }
  if (type == REG_DWORD && data.size() == sizeof(DWORD)) {
    DWORD v = 0;
    std::copy(data.begin(), data.end(), reinterpret_cast<BYTE*>(&v));
    out = std::to_string(v);
    return Found::kValue;
  }
  out = "registry: " + where + " bertipe " + typeName(type) + ", bukan teks atau angka";
  return Found::kFailed;
}

std::string knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) out = win::narrow(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

Result<std::string> steamRegistryValue(const std::string& root, const std::string& key,
                                       const std::string& name) {
  HKEY hive = nullptr;
  std::vector<REGSAM> views;
  if (text::equalFold(root, "HKCU")) {
    hive = HKEY_CURRENT_USER;
    views = {0};  // the user's Software is the same in both views
  } else if (text::equalFold(root, "HKLM")) {
    hive = HKEY_LOCAL_MACHINE;
    // The 32-bit Steam client writes the 32-bit view (WOW6432Node).
    views = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
  } else {
    return fail("registry: " + root + " tidak ada");
  }
  const std::string where = root + "\\" + key + "\\" + name;
  const std::wstring wideKey = win::widen(key), wideName = win::widen(name);
  for (REGSAM view : views) {
    std::string out;
    switch (readValue(hive, wideKey, wideName, view, where, out)) {
      case Found::kValue:
        return out;
      case Found::kFailed:
        return fail(out);
      case Found::kMissing:
        break;
    }
  }
  return fail("registry: " + where + " tidak ditemukan");
}

std::vector<std::string> steamFallbackFolders() {
  std::vector<std::string> out;
  auto add = [&](std::string folder) {
    if (!folder.empty() && std::find(out.begin(), out.end(), folder) == out.end())
      out.push_back(std::move(folder));
  };
  const std::string x86 = knownFolder(FOLDERID_ProgramFilesX86);
  const std::string native = knownFolder(FOLDERID_ProgramFiles);
  add(x86.empty() ? "C:\\Program Files (x86)\\Steam" : x86 + "\\Steam");
  add(native.empty() ? "C:\\Program Files\\Steam" : native + "\\Steam");
  add("D:\\Steam");
  return out;
}

}  // namespace dalvo::platform
