// A copy that fails midway on Windows: the chosen file opens, but another
// handle holds a lock on all of it past its first bytes.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "mods_test.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

TEST_F(ModsOps, AFailedCopyLeavesNeitherTheModNorItsPart) {
  const fs::path source = outside / "locked.rpf";
  writeFile(source, std::string(4 << 20, 'm'));
  HANDLE holder = CreateFileW(source.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  OVERLAPPED from{};
  from.Offset = 1024;
  ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                         0, &from));
  host.list().answers = {source.string(), (outside / "missing.rpf").string()};
  SettingsResult r = mods->AddModFile();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.msg.rfind("Gagal menyalin mod: ", 0), 0u) << r.msg;
  r = mods->AddModFile();
  EXPECT_EQ(r.msg.rfind("Gagal membuka file sumber: ", 0), 0u) << r.msg;
  EXPECT_EQ(files(), Files{});
  UnlockFileEx(holder, 0, MAXDWORD, 0, &from);
  CloseHandle(holder);
}

}  // namespace
}  // namespace dalvo
