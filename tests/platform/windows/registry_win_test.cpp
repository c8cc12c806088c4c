// The registry on Windows, in a scratch key under HKEY_CURRENT_USER removed
// after each test: a string written under a full program path as its name
// (one value, not a subkey); Steam's values read as text, a DWORD as its
// decimal number, any other type refused by name; missing keys, values and
// roots; a stop request that changes nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/utf16_win.h"

namespace dalvo {
namespace {

using platform::win::widen;

class RegistryWin : public ::testing::Test {
 protected:
  void SetUp() override { key_ = "Software\\DalvoTest-" + std::to_string(std::random_device{}()); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, widen(key_).c_str()); }

  void put(const std::string& name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, widen(key_).c_str(), widen(name).c_str(), type,
                              data, size),
              ERROR_SUCCESS);
  }
  void putText(const std::string& name, DWORD type, const std::wstring& text) {
    put(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  std::string key_;
};

TEST_F(RegistryWin, AStringGoesUnderAProgramsFullPathAsOneValue) {
  EXPECT_TRUE(platform::userRegistryAvailable());
  const std::string key = key_ + "\\Microsoft\\DirectX\\UserGpuPreferences";
  ASSERT_TRUE(platform::createUserRegistryKey(key, {}).ok());
  const std::string exe = platform::windowsPath("C:/Games/FiveM.app/FiveM.exe");
  EXPECT_EQ(exe, "C:\\Games\\FiveM.app\\FiveM.exe");
  ASSERT_TRUE(platform::setUserRegistryString(key, exe, "GpuPreference=1;", {}).ok());
  ASSERT_TRUE(platform::setUserRegistryString(key, exe, "GpuPreference=2;", {}).ok());

  DWORD type = 0, size = 0;
  wchar_t data[64] = {};
  size = sizeof data;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, widen(key).c_str(), widen(exe).c_str(), RRF_RT_ANY,
                         &type, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(data), L"GpuPreference=2;");
  EXPECT_EQ(size, sizeof(L"GpuPreference=2;"));  // the closing NUL included
  HKEY sub = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, widen(key + "\\C:").c_str(), 0, KEY_READ, &sub),
            ERROR_SUCCESS)
      << "the path made a subkey";
}

TEST_F(RegistryWin, AStringGoesIntoAKeyThatWasMissing) {
  const std::string key = key_ + "\\Baru";
  ASSERT_TRUE(platform::setUserRegistryString(key, "nama", "Pemain Kuldo ✓", {}).ok());
  auto got = platform::steamRegistryValue("HKCU", key, "nama");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "Pemain Kuldo ✓");
}

TEST_F(RegistryWin, AStopRequestChangesNothing) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(platform::createUserRegistryKey(key_, stop.get_token()).ok());
  EXPECT_FALSE(platform::setUserRegistryString(key_, "a", "b", stop.get_token()).ok());
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, widen(key_).c_str(), 0, KEY_READ, &k),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryWin, TextAndNumbersAreRead) {
  putText("SteamPath", REG_SZ, L"c:/program files (x86)/steam");
  putText("Expanded", REG_EXPAND_SZ, L"%SystemRoot%\\Steam");
  const DWORD account = 12345678, none = 0, top = 0xFFFFFFFF;
  put("ActiveUser", REG_DWORD, &account, sizeof account);
  put("Zero", REG_DWORD, &none, sizeof none);
  put("Top", REG_DWORD, &top, sizeof top);
  put("Empty", REG_SZ, L"", sizeof(wchar_t));

  wchar_t root[MAX_PATH] = {};
  GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  const struct {
    std::string name, want;
  } cases[] = {
      {"SteamPath", "c:/program files (x86)/steam"},
      {"steampath", "c:/program files (x86)/steam"},  // names in any letter case
      {"Expanded", platform::win::narrow(root) + "\\Steam"},
      {"ActiveUser", "12345678"},
      {"Zero", "0"},
      {"Top", "4294967295"},
      {"Empty", ""},
  };
  for (const auto& c : cases) {
    auto got = platform::steamRegistryValue("hkcu", key_, c.name);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(RegistryWin, OtherTypesAreRefusedByName) {
  const char bytes[] = {1, 2, 3, 4};
  const unsigned long long big = 1;
  put("Binary", REG_BINARY, bytes, sizeof bytes);
  put("Quad", REG_QWORD, &big, sizeof big);
  put("Lines", REG_MULTI_SZ, L"a\0b\0", 5 * sizeof(wchar_t));
  for (const auto& [name, type] : {std::pair<std::string, std::string>{"Binary", "REG_BINARY"},
                                   {"Quad", "REG_QWORD"},
                                   {"Lines", "REG_MULTI_SZ"}}) {
    auto got = platform::steamRegistryValue("HKCU", key_, name);
    ASSERT_FALSE(got.ok()) << name << " gave " << *got;
    EXPECT_EQ(got.error(), "registry: HKCU\\" + key_ + "\\" + name + " bertipe " + type +
                               ", bukan teks atau angka");
  }
}

TEST_F(RegistryWin, MissingKeysValuesAndRootsAreErrors) {
  putText("Ada", REG_SZ, L"x");
  const struct {
    std::string root, key, name, error;
  } cases[] = {
      {"HKCU", key_, "TidakAda", "registry: HKCU\\" + key_ + "\\TidakAda tidak ditemukan"},
      {"HKCU", key_ + "\\Kosong", "Ada",
       "registry: HKCU\\" + key_ + "\\Kosong\\Ada tidak ditemukan"},
      {"HKLM", "SOFTWARE\\WOW6432Node\\" + key_, "InstallPath",
       "registry: HKLM\\SOFTWARE\\WOW6432Node\\" + key_ + "\\InstallPath tidak ditemukan"},
      {"HKCR", key_, "Ada", "registry: HKCR tidak ada"},
  };
  for (const auto& c : cases) {
    auto got = platform::steamRegistryValue(c.root, c.key, c.name);
    ASSERT_FALSE(got.ok()) << c.key;
    EXPECT_EQ(got.error(), c.error);
  }
}

// Steam's 32-bit client writes the machine's 32-bit view; a key named
// without WOW6432Node is found there too. Needs the right to write the
// machine's keys.
TEST_F(RegistryWin, TheMachinesThirtyTwoBitViewIsRead) {
  const std::wstring key = widen("SOFTWARE\\" + key_.substr(key_.find('\\') + 1));
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY | DELETE, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    GTEST_SKIP() << "no right to write HKEY_LOCAL_MACHINE";
  const std::wstring path = L"C:\\Steam32";
  RegSetValueExW(k, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  auto got = platform::steamRegistryValue("HKLM", platform::win::narrow(key), "InstallPath");
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "C:\\Steam32");
}

}  // namespace
}  // namespace dalvo
