// The setup's Apps & features entry after a self-update: its DisplayVersion
// follows the running build when the entry's install folder is the
// program's (whatever its letter case or alphabet), and nothing changes for
// a copy elsewhere or without an entry.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/utf16_win.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using platform::win::widen;

constexpr wchar_t kEntry[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\DalvoLauncher";

std::wstring entryValue(const wchar_t* name) {
  wchar_t text[512] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CURRENT_USER, kEntry, name, RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS)
    return L"(none)";
  return text;
}

void putEntry(const wchar_t* name, const std::wstring& text) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kEntry, name, REG_SZ, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

struct EntryCase {
  std::string name;
  std::string installedIn;  // under the scratch folder; empty: no entry at all
  std::string programIn;
  bool upperCase;  // the entry names the folder in capitals
  std::wstring versionAfter;
};

class InstallEntry : public ::testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override {
    HKEY existing = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kEntry, 0, KEY_READ, &existing) == ERROR_SUCCESS) {
      RegCloseKey(existing);
      GTEST_SKIP() << "this user has the launcher installed: its entry is left alone";
    }
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kEntry); }

  testing::TempDir dir_;
};

TEST_P(InstallEntry, DisplayVersionFollowsTheInstalledProgram) {
  const EntryCase& c = GetParam();
  for (const char* folder : {"Programs/Dalvo Launcher", "Dévi Ayu/Dalvo Launcher", "Downloads"})
    fs::create_directories(dir_.path() / fs::u8path(folder));
  if (!c.installedIn.empty()) {
    std::wstring folder = (dir_.path() / fs::u8path(c.installedIn)).wstring();
    if (c.upperCase) CharUpperW(folder.data());
    putEntry(L"InstallLocation", folder);
    putEntry(L"DisplayVersion", L"1.0.5");
  }
  platform::recordInstalledVersion(
      platform::win::narrow((dir_.path() / fs::u8path(c.programIn)).wstring()), "1.0.6");
  EXPECT_EQ(entryValue(L"DisplayVersion"), c.versionAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallEntry,
    ::testing::Values(
        EntryCase{"the_installed_program", "Programs/Dalvo Launcher", "Programs/Dalvo Launcher",
                  false, L"1.0.6"},
        EntryCase{"the_folder_named_in_other_letter_case", "Programs/Dalvo Launcher",
                  "Programs/Dalvo Launcher", true, L"1.0.6"},
        EntryCase{"a_non_ascii_profile_folder", "Dévi Ayu/Dalvo Launcher",
                  "Dévi Ayu/Dalvo Launcher", false, L"1.0.6"},
        EntryCase{"a_portable_copy_elsewhere", "Programs/Dalvo Launcher", "Downloads", false,
                  L"1.0.5"},
        EntryCase{"no_entry_none_made", "", "Programs/Dalvo Launcher", false, L"(none)"}),
    testing::CaseName());

}  // namespace
}  // namespace dalvo
