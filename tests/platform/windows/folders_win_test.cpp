// The user's folders and environment on Windows: values beyond ASCII come
// through whole, the variables win over the shell's folders, and the
// private folders are closed to other users by their access list, never by
// luck of the folder they are made in.
#include <windows.h>
// These need windows.h first.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo {
namespace {

using platform::win::widen;
using platform::win::widePath;

// Sets environment variables (nullopt: removes them) for its lifetime, in the
// wide environment the code under test reads.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
    for (auto& [name, value] : vars) {
      saved_.emplace_back(name, read(name));
      set(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set(it->first, it->second);
  }

 private:
  static std::optional<std::wstring> read(const std::string& name) {
    std::wstring value(32768, L'\0');
    const DWORD n = GetEnvironmentVariableW(widen(name).c_str(), value.data(), 32768);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    value.resize(n);
    return value;
  }
  static void set(const std::string& name, const std::optional<std::string>& value) {
    SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
  }
  static void set(const std::string& name, const std::optional<std::wstring>& value) {
    SetEnvironmentVariableW(widen(name).c_str(), value ? value->c_str() : nullptr);
  }

  std::vector<std::pair<std::string, std::optional<std::wstring>>> saved_;
};

bool isFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void removeTree(const std::string& path) {
  WIN32_FIND_DATAW e;
  HANDLE find = FindFirstFileW(widePath(path + "\\*").c_str(), &e);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = e.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::string sub = path + "\\" + platform::win::narrow(name);
      if ((e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        removeTree(sub);
      else if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(widePath(sub).c_str());
      else
        DeleteFileW(widePath(sub).c_str());
    } while (FindNextFileW(find, &e));
    FindClose(find);
  }
  RemoveDirectoryW(widePath(path).c_str());
}

// A folder with a name beyond ASCII in the temporary folder, as a profile
// "C:\Users\Dévi Ayu" gives, which everyone may enter (a shared C:\Temp):
// what is made in it is closed only by an access list of its own. Removed
// with everything in it.
class Scratch {
 public:
  Scratch() {
    path_ = platform::makePrivateTempFolder("dalvo-test-").value() + "\\Dévi Ayu Пользователь";
    PSECURITY_DESCRIPTOR open = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                         &open, nullptr);
    SECURITY_ATTRIBUTES sa{sizeof sa, open, FALSE};
    CreateDirectoryW(widePath(path_).c_str(), &sa);
    LocalFree(open);
  }
  ~Scratch() { removeTree(path_.substr(0, path_.rfind('\\'))); }
  std::string operator/(const std::string& sub) const { return path_ + "\\" + sub; }
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

// This process's user, as a SID text.
std::string currentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char buf[256];
  DWORD size = sizeof buf;
  GetTokenInformation(token, TokenUser, buf, size, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text);
  std::string out = platform::win::narrow(text);
  LocalFree(text);
  return out;
}

// The folder's owner and the accounts its access list lets in, as SID texts.
struct Access {
  std::string owner;
  std::vector<std::string> allowed;
};

Access accessOf(const std::string& path) {
  Access out;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = widePath(path);
  if (GetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return out;
  const auto text = [](PSID sid) {
    wchar_t* t = nullptr;
    ConvertSidToStringSidW(sid, &t);
    std::string s = platform::win::narrow(t);
    LocalFree(t);
    return s;
  };
  out.owner = text(owner);
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    if (static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE)
      out.allowed.push_back(text(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
  }
  LocalFree(sd);
  return out;
}

// Only this user and the system account ("SY"), none of the grants of the
// open folder it was made in.
void expectPrivate(const std::string& path) {
  const Access a = accessOf(path);
  const std::string me = currentUserSid();
  EXPECT_EQ(a.owner, me) << path;
  EXPECT_FALSE(a.allowed.empty()) << path;
  for (const std::string& sid : a.allowed) EXPECT_TRUE(sid == me || sid == "S-1-5-18") << sid;
}

TEST(Env, ReadsTheWideEnvironment) {
  const std::string longValue = "C:\\Users\\Пользователь\\" + std::string(3000, 'x');
  ScopedEnv vars({{"DALVO_TEST_PROFILE", std::string("C:\\Users\\Dévi Ayu")},
                  {"DALVO_TEST_LONG", longValue},
                  {"DALVO_TEST_UNSET", std::nullopt}});
  EXPECT_EQ(platform::env("DALVO_TEST_PROFILE"), "C:\\Users\\Dévi Ayu");
  EXPECT_EQ(platform::env("DALVO_TEST_LONG"), longValue);
  EXPECT_EQ(platform::env("DALVO_TEST_UNSET"), "");
}

TEST(AppData, TheVariablesWhenSetElseTheUsersKnownFolders) {
  {
    ScopedEnv vars({{"APPDATA", std::string("C:\\Users\\Dévi Ayu\\AppData\\Roaming")},
                    {"LOCALAPPDATA", std::string("C:\\Users\\Пользователь\\AppData\\Local")}});
    EXPECT_EQ(platform::roamingAppData(), "C:\\Users\\Dévi Ayu\\AppData\\Roaming");
    EXPECT_EQ(platform::userConfigDir(), "C:\\Users\\Dévi Ayu\\AppData\\Roaming");
    EXPECT_EQ(platform::localAppData(), "C:\\Users\\Пользователь\\AppData\\Local");
  }
  ScopedEnv unset({{"APPDATA", std::nullopt}, {"LOCALAPPDATA", std::nullopt}});
  const std::string roaming = platform::roamingAppData(), local = platform::localAppData();
  EXPECT_TRUE(isFolder(roaming)) << roaming;
  EXPECT_TRUE(isFolder(local)) << local;
  EXPECT_NE(roaming, local);
  EXPECT_EQ(platform::userConfigDir(), roaming);
}

TEST(TempFolders, PrivateAndInTheUsersTemporaryFolderWhateverItsName) {
  Scratch dir;
  // GetTempPathW reads TMP first; its trailing separator is not part of the answer.
  ScopedEnv vars({{"TMP", dir.str() + "\\"}});
  EXPECT_EQ(platform::tempDir(), dir.str());
  auto made = platform::makePrivateTempFolder("dalvonick");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->rfind(dir / "dalvonick", 0), 0u) << *made;
  EXPECT_EQ(made->size(), (dir / "dalvonick").size() + 6);
  EXPECT_TRUE(isFolder(*made));
  expectPrivate(*made);
  auto second = platform::makePrivateTempFolder("dalvonick");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(*second, *made);

  ScopedEnv gone({{"TMP", dir / "missing"}});
  auto failed = platform::makePrivateTempFolder("dalvonick");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find(dir / "missing"), std::string::npos) << failed.error();
}

TEST(PrivateRuntimeDir, MadeClosedInLocalAppDataAndNeverAFolderOthersCanEnter) {
  Scratch dir;
  ScopedEnv vars({{"LOCALAPPDATA", dir.str()}});
  const std::string mine = dir / ("dalvo-" + currentUserSid());
  EXPECT_EQ(platform::privateRuntimeDir(), mine);
  expectPrivate(mine);
  EXPECT_EQ(platform::privateRuntimeDir(), mine);  // found again, trusted

  // A folder of that name that everyone may enter: planted, not ours.
  removeTree(mine);
  PSECURITY_DESCRIPTOR open = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, open, FALSE};
  ASSERT_TRUE(CreateDirectoryW(widePath(mine).c_str(), &sa));
  LocalFree(open);
  const Access planted = accessOf(mine);
  ASSERT_NE(std::find(planted.allowed.begin(), planted.allowed.end(), "S-1-1-0"),
            planted.allowed.end());
  EXPECT_EQ(platform::privateRuntimeDir(), "");
}

TEST(ExecutablePath, IsThisProgram) {
  const std::string exe = platform::executablePath();
  ASSERT_GT(exe.size(), 4u);
  EXPECT_EQ(exe.substr(exe.size() - 4), ".exe");
  const DWORD attributes = GetFileAttributesW(widePath(exe).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << exe;
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(FreeDiskSpace, OfAnyFolderAsTypedAndAnErrorNamingAMissingOne) {
  Scratch dir;
  std::string slashes = dir.str();
  for (char& c : slashes)
    if (c == '\\') c = '/';
  for (const std::string& folder : {dir.str(), dir.str() + "\\", slashes}) {
    auto free = platform::freeDiskSpace(folder);
    ASSERT_TRUE(free.ok()) << free.error();
    EXPECT_GT(*free, 0u) << folder;
  }
  auto missing = platform::freeDiskSpace(dir / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("free space " + (dir / "none") + ": ", 0), 0u) << missing.error();
}

}  // namespace
}  // namespace dalvo
