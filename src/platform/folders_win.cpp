// Folders, environment and disk space on Windows.
#include <windows.h>
// These need windows.h first.
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>

#include "platform/crypto.h"
#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {

std::string env(const char* name) {
  // The wide environment, never the C library's copy in the ANSI code page:
  // a user name such as "Dévi Ayu" in %APPDATA% must come through whole.
  const std::wstring wname = win::widen(name);
  std::wstring value(128, L'\0');
  for (;;) {
    const DWORD n =
        GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};  // unset, or set to nothing
    if (n < value.size()) {
      value.resize(n);
      return win::narrow(value);
    }
    value.resize(n);  // n counts the terminating zero it needs
  }
}

namespace {

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// A folder the shell knows (roaming or local application data); empty when
// it cannot name it.
std::string knownFolder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) out = win::narrow(path);
  CoTaskMemFree(path);
  return out;
}

// The user this process runs as, from its token; null when it cannot be read.
std::unique_ptr<char[]> tokenUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<char[]> buf(size > 0 ? new char[size] : nullptr);
  if (!buf || !GetTokenInformation(token, TokenUser, buf.get(), size, &size)) buf.reset();
  CloseHandle(token);
  return buf;
}

PSID userSid(const std::unique_ptr<char[]>& user) {
  return reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
}

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = win::narrow(text);
  LocalFree(text);
  return out;
}

// Security for a folder only this user may enter: owned by the user, with a
// protected access list (nothing inherited from the folder it is in) that
// lets in the user and the system account, and is inherited by everything
// made inside. Null, with the error in GetLastError(), when it cannot be built.
std::unique_ptr<void, LocalFreer> privateFolderSecurity(const std::string& sid) {
  const std::wstring sddl = win::widen("O:" + sid + "D:P(A;OICI;FA;;;" + sid + ")(A;OICI;FA;;;SY)");
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr))
    return nullptr;
  return std::unique_ptr<void, LocalFreer>(sd);
}

// Creates the folder at path with the private security; the error, or 0.
DWORD createPrivateFolder(const std::string& path, const std::string& sid) {
  auto sd = privateFolderSecurity(sid);
  if (!sd) return GetLastError();
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  return CreateDirectoryW(win::widePath(path).c_str(), &sa) ? 0 : GetLastError();
}

// A folder nobody else could have prepared or can enter: a real folder (no
// link or junction), owned by user, whose access list lets in no one but
// user, the system account and the administrators.
bool closedToOthers(const std::string& path, PSID user) {
  HANDLE h =
      CreateFileW(win::widePath(path).c_str(), READ_CONTROL,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool closed = false;
  BY_HANDLE_FILE_INFORMATION info{};
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &sd) == ERROR_SUCCESS) {
    // No access list at all would let everyone in.
    closed = owner && EqualSid(owner, user) && dacl;
    for (DWORD i = 0; closed && i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) {
        closed = false;
        break;
      }
      const auto* header = static_cast<ACE_HEADER*>(ace);
      if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
        closed = false;  // object or conditional grants: not ours
        break;
      }
      PSID who = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
      closed = EqualSid(who, user) || IsWellKnownSid(who, WinLocalSystemSid) ||
               IsWellKnownSid(who, WinBuiltinAdministratorsSid);
    }
  }
  if (sd) LocalFree(sd);
  CloseHandle(h);
  return closed;
}

}  // namespace

std::string userConfigDir() { return roamingAppData(); }

std::string tempDir() {
  // GetTempPathW follows %TMP%, then %TEMP%, then the user's profile.
  std::wstring path(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (n == 0) {
      std::string root = env("SystemRoot");
      return (root.empty() ? std::string("C:\\Windows") : root) + "\\Temp";
    }
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n);
  }
  // Without its trailing separator, as the other folders are; "C:\" keeps it.
  if (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return win::narrow(path);
}

std::string localAppData() {
  std::string v = env("LOCALAPPDATA");
  return v.empty() ? knownFolder(FOLDERID_LocalAppData) : v;
}

std::string roamingAppData() {
  std::string v = env("APPDATA");
  return v.empty() ? knownFolder(FOLDERID_RoamingAppData) : v;
}

Result<std::string> makePrivateTempFolder(const std::string& prefix) {
  const std::string base = tempDir();
  const auto user = tokenUser();
  const std::string sid = user ? sidText(userSid(user)) : std::string();
  if (sid.empty())
    return fail("create folder " + base + "\\" + prefix + ": " + win::lastErrorText());
  std::string path;
  DWORD err = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; err == ERROR_ALREADY_EXISTS && attempt < 100; ++attempt) {
    const auto suffix = randomHex(3);  // else the attempt keeps names apart
    path = base + "\\" + prefix + (suffix ? *suffix : std::to_string(attempt));
    err = createPrivateFolder(path, sid);
  }
  if (err != 0) return fail("create folder " + path + ": " + win::errorText(err));
  return path;
}

std::string privateRuntimeDir() {
  // The user's local application data belongs to the user alone (the
  // profile's access list closes it to other users), so it is the place; the
  // temporary folder, which an administrator may have pointed at a shared
  // C:\Temp, only when that cannot be named. The folder carries the user's
  // account in its name and is made with the private access list; a folder
  // found there is trusted only when nobody else could have prepared it or
  // can enter it (closedToOthers), as in a shared temporary folder.
  const auto user = tokenUser();
  if (!user) return {};
  const std::string sid = sidText(userSid(user));
  if (sid.empty()) return {};
  std::string base = localAppData();
  if (base.empty()) base = tempDir();
  const std::string dir = base + "\\dalvo-" + sid;
  (void)createPrivateFolder(dir, sid);
  return closedToOthers(dir, userSid(user)) ? dir : std::string();
}

std::string executablePath() {
  // Installed under a long path, the name may pass MAX_PATH: the buffer
  // grows until the whole name fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return win::narrow(path);
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

Result<std::uint64_t> freeDiskSpace(const std::string& path) {
  // A folder; with its trailing separator, which a share's root needs.
  std::wstring w = win::widePath(path);
  if (!w.empty() && w.back() != L'\\') w += L'\\';
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(w.c_str(), &available, nullptr, nullptr))
    return fail("free space " + path + ": " + win::lastErrorText());
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace dalvo::platform
