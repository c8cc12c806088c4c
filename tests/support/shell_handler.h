// Windows only. A handler registered for this user in the shell's classes
// (HKCU\Software\Classes): the command the shell runs to open a URL scheme's
// links or a class's items (e.g. "Folder"). Wine 8's shell reads only
// HKEY_CLASSES_ROOT, where the user's classes do not show: when the
// registration cannot be seen there, it goes there as well. Whatever was
// registered before is put back when this goes.
#pragma once

#include <string>
#include <vector>

namespace dalvo::testing {

class ShellHandler {
 public:
  // command: the command line, e.g. "\"C:\\t\\record_args.exe\" \"%1\"". A
  // URL scheme's key is marked as one ("URL Protocol"). Throws when the
  // registry refuses.
  ShellHandler(const std::string& key, const std::string& command, bool urlScheme = true);
  ~ShellHandler();
  ShellHandler(const ShellHandler&) = delete;
  ShellHandler& operator=(const ShellHandler&) = delete;

 private:
  // One root's registration and what stood there before.
  struct Change {
    bool user = false;        // HKCU\Software\Classes, else HKEY_CLASSES_ROOT
    bool keyExisted = false;  // the key was there: only its command is changed
    bool hadCommand = false;
    std::wstring oldCommand;
  };
  void registerIn(bool user);

  std::wstring key_, command_;
  bool urlScheme_;
  std::vector<Change> changes_;
};

}  // namespace dalvo::testing
