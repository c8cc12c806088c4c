// Steam's side of the identifiers on Windows: the logged-in account is the
// DWORD ActiveProcess\ActiveUser and the install folder SteamPath, both under
// HKEY_CURRENT_USER\Software\Valve\Steam (written the way Steam writes them,
// the path with forward slashes). A Steam key the user had is copied aside
// and put back.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "community/identifiers.h"
#include "community/identifiers_fixture.h"
#include "community/steam_ids.h"
#include "platform/utf16_win.h"

namespace dalvo {
namespace {

using platform::win::widen;
using testing::IdentifiersTest;
using testing::kA;
using testing::loginUsers;
using testing::userBlock;
using testing::writeFile;

constexpr wchar_t kSteam[] = L"Software\\Valve\\Steam";
// Lies outside the Steam key, so deleting that whole tree leaves the saved copy alone.
constexpr wchar_t kSaved[] = L"Software\\DalvoTestSavedSteam";

// Copies a key with its values and subkeys, and returns true only if the whole copy succeeded. The
// source is opened first, so a missing source leaves the target as it was. An existing target is
// then deleted, because RegCopyTreeW would merge into it and keep old values.
bool copyTree(const wchar_t* from, const wchar_t* to) {
  HKEY src = nullptr, dst = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, from, 0, KEY_READ, &src) != ERROR_SUCCESS) return false;
  RegDeleteTreeW(HKEY_CURRENT_USER, to);
  const bool ok = RegCreateKeyExW(HKEY_CURRENT_USER, to, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &dst, nullptr) == ERROR_SUCCESS &&
                  RegCopyTreeW(src, nullptr, dst) == ERROR_SUCCESS;
  RegCloseKey(src);
  // dst is still null if the target key could not be created.
  if (dst) RegCloseKey(dst);
  return ok;
}

class SteamRegistryWin : public IdentifiersTest {
 protected:
  void SetUp() override {
    // The copy must come before the deletion. Afterwards the test starts without a Steam key, and
    // saved_ tells TearDown whether there is one to put back.
    saved_ = copyTree(kSteam, kSaved);
    RegDeleteTreeW(HKEY_CURRENT_USER, kSteam);
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, kSteam);
    // The saved copy is deleted only after it has been restored, so a failed restore does not lose
    // it.
    if (saved_ && copyTree(kSaved, kSteam)) RegDeleteTreeW(HKEY_CURRENT_USER, kSaved);
  }

  void steam(const std::filesystem::path& folder, DWORD activeUser) {
    // generic_string() gives the forward slashes Steam itself writes. The size passed below is in
    // bytes and includes the terminating zero, as REG_SZ data requires.
    const std::wstring path = widen(folder.generic_string());
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kSteam, L"SteamPath", REG_SZ, path.c_str(),
                              static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // RegSetKeyValueW creates the ActiveProcess subkey if it does not exist, so no separate
    // creation step is needed.
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, (std::wstring(kSteam) + L"\\ActiveProcess").c_str(),
                        L"ActiveUser", REG_DWORD, &activeUser, sizeof activeUser),
        ERROR_SUCCESS);
  }

  bool saved_ = false;
};

TEST_F(SteamRegistryWin, ActiveUserGivesTheIdsAndItsOwnPersona) {
  const auto folder = home() / "Steam";
  writeFile(folder / "config" / "loginusers.vdf",
            loginUsers(userBlock(kA, "Andi", "\t\t\"MostRecent\"\t\t\"1\"\n") +
                       userBlock("76561197972611406", "Aktif", "")));
  steam(folder, 12345678);
  // Compared as paths and not as text: on Windows both kinds of slash separate the parts, so the
  // result may use either.
  EXPECT_EQ(std::filesystem::path(getSteamPath()), folder);
  PlayerIdentifiers ids = Identifiers().GetPlayerIdentifiers();
  EXPECT_TRUE(ids.ok);
  EXPECT_EQ(ids.steamId64, "76561197972611406");
  EXPECT_EQ(ids.steamHexFmt, "steam:110000100bc614e");
  EXPECT_EQ(ids.steamName, "Aktif");
}

// A DWORD of 0 means nobody is logged in. Budi is chosen for his MostRecent mark, although Andi
// stands first in the file.
TEST_F(SteamRegistryWin, NotLoggedInTakesTheMostRecentUser) {
  const auto folder = home() / "Steam";
  writeFile(folder / "config" / "loginusers.vdf",
            loginUsers(userBlock(kA, "Andi", "") +
                       userBlock(testing::kB, "Budi", "\t\t\"MostRecent\"\t\t\"1\"\n")));
  steam(folder, 0);
  SteamIdentity s = detectSteam();
  EXPECT_EQ(s.decimal, testing::kB);
  EXPECT_EQ(s.name, "Budi");
}

}  // namespace
}  // namespace dalvo
