#include <windows.h>

#include <optional>
#include <stdexcept>

#include "platform/utf16_win.h"
#include "support/shell_handler.h"

namespace dalvo::testing {
namespace {

namespace win = platform::win;

HKEY rootOf(bool user) { return user ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT; }

std::wstring pathOf(bool user, const std::wstring& key) {
  return user ? L"Software\\Classes\\" + key : key;
}

bool keyExists(HKEY root, const std::wstring& path) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// The default value of root\path, when it is text.
std::optional<std::wstring> defaultText(HKEY root, const std::wstring& path) {
  DWORD size = 0;
  if (RegGetValueW(root, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

void setText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  const LSTATUS st = RegSetKeyValueW(root, path.c_str(), name, REG_SZ, text.c_str(),
                                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  if (st != ERROR_SUCCESS)
    throw std::runtime_error("register " + win::narrow(path) + ": " +
                             win::errorText(static_cast<DWORD>(st)));
}

}  // namespace

ShellHandler::ShellHandler(const std::string& key, const std::string& command, bool urlScheme)
    : key_(win::widen(key)), command_(win::widen(command)), urlScheme_(urlScheme) {
  registerIn(true);
  const std::wstring seen = key_ + L"\\shell\\open\\command";
  if (defaultText(HKEY_CLASSES_ROOT, seen) != command_) registerIn(false);
}

void ShellHandler::registerIn(bool user) {
  const HKEY root = rootOf(user);
  const std::wstring path = pathOf(user, key_);
  const std::wstring commandPath = path + L"\\shell\\open\\command";
  Change change;
  change.user = user;
  change.keyExisted = keyExists(root, path);
  if (std::optional<std::wstring> old = defaultText(root, commandPath)) {
    change.hadCommand = true;
    change.oldCommand = *old;
  }
  changes_.push_back(change);
  if (!change.keyExisted) {
    setText(root, path, nullptr, L"Dalvo test handler");
    if (urlScheme_) setText(root, path, L"URL Protocol", L"");
  }
  setText(root, commandPath, nullptr, command_);
}

ShellHandler::~ShellHandler() {
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    const HKEY root = rootOf(it->user);
    const std::wstring path = pathOf(it->user, key_);
    const std::wstring commandPath = path + L"\\shell\\open\\command";
    if (!it->keyExisted) {
      RegDeleteTreeW(root, path.c_str());
    } else if (it->hadCommand) {
      RegSetKeyValueW(root, commandPath.c_str(), nullptr, REG_SZ, it->oldCommand.c_str(),
                      static_cast<DWORD>((it->oldCommand.size() + 1) * sizeof(wchar_t)));
    } else {
      RegDeleteTreeW(root, commandPath.c_str());
    }
  }
}

}  // namespace dalvo::testing
