// Crash-report facilities on Windows: stacks that name this program's own
// functions (from its symbol table), the thrower's stack after the throw has
// unwound, a fault's report from a child, the local time stamp, and the log
// that is only ever appended to as this user's own regular file.

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/platform.h"
#include "platform/utf16_win.h"
#include "scratch_dir.h"
#include "support/process.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using platform::win::narrow;
using platform::win::widen;
using testing::ScratchDir;

namespace probe {

[[gnu::noinline]] std::string stackOfThisFunction() { return platform::captureStack(); }

[[gnu::noinline]] void failDeepDown() { throw std::runtime_error("gagal"); }

[[gnu::noinline]] void throwAnother() { throw std::logic_error("another"); }

[[gnu::noinline]] void rethrowAfterCleanUp() {
  try {
    failDeepDown();
  } catch (...) {
    try {
      throwAnother();  // clean-up that throws and catches on its own
    } catch (...) {
    }
    throw;
  }
}

}  // namespace probe

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StackWin, NamesThisProgramsFunctions) {
  const std::string stack = probe::stackOfThisFunction();
  EXPECT_EQ(stack.rfind(" 0# dalvo::(anonymous namespace)::probe::stackOfThisFunction", 0), 0u)
      << stack;
  EXPECT_NE(stack.find("StackWin_NamesThisProgramsFunctions_Test::TestBody()"), std::string::npos)
      << stack;
}

TEST(StackWin, AThrowKeepsTheThrowersStackThroughARethrow) {
  try {
    probe::rethrowAfterCleanUp();
    FAIL() << "no throw";
  } catch (const std::exception& e) {
    const std::string stack = platform::thrownStack(dynamic_cast<const void*>(&e));
    EXPECT_EQ(stack.rfind(" 0# dalvo::(anonymous namespace)::probe::failDeepDown()", 0), 0u)
        << stack;
    EXPECT_NE(stack.find("probe::rethrowAfterCleanUp()"), std::string::npos) << stack;
    EXPECT_EQ(stack.find("throwAnother"), std::string::npos) << stack;
  }
  // The runtime's own throws (here std::vector::at's) are seen as well.
  try {
    (void)std::vector<int>().at(1);
  } catch (const std::out_of_range& e) {
    const std::string stack = platform::thrownStack(dynamic_cast<const void*>(&e));
    EXPECT_NE(stack.find("StackWin_AThrowKeepsTheThrowersStackThroughARethrow_Test::TestBody()"),
              std::string::npos)
        << stack;
  }
}

TEST(StackWin, AFaultIsReportedWithTheFaultingFunction) {
  testing::Process child({std::string(DALVO_PROGRAMS_DIR) + "/win_probe", "fault"});
  const auto failure = child.waitForLine("FAULT|");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->rfind("access violation reading 0x0 (0xC0000005) at "
                           "probe::readThroughNull(int volatile*)",
                           0),
            0u)
      << *failure;
  EXPECT_EQ(child.readLine(), " 0# probe::readThroughNull(int volatile*) in win_probe.exe");
  EXPECT_EQ(child.readLine(), " 1# main in win_probe.exe");
  EXPECT_EQ(child.wait(), 1);
}

// What the clock on the wall says, with this system's offset for now.
TEST(LocalTimestampWin, IsTheLocalTimeWithItsOffset) {
  SYSTEMTIME before{};
  GetLocalTime(&before);
  const std::string stamp = platform::localTimestamp();
  TIME_ZONE_INFORMATION zone{};
  const DWORD which = GetTimeZoneInformation(&zone);
  long bias = zone.Bias + (which == TIME_ZONE_ID_DAYLIGHT   ? zone.DaylightBias
                           : which == TIME_ZONE_ID_STANDARD ? zone.StandardBias
                                                            : 0);
  char want[32];
  std::snprintf(want, sizeof want, "%04u-%02u-%02uT%02u:%02u", before.wYear, before.wMonth,
                before.wDay, before.wHour, before.wMinute);
  ASSERT_TRUE(stamp.size() == 20 || stamp.size() == 25) << stamp;
  EXPECT_EQ(stamp.substr(0, 16), want) << "(a minute may have turned)";
  if (bias == 0) {
    EXPECT_EQ(stamp.substr(19), "Z");
  } else {
    char offset[8];
    const long east = -bias;
    std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", east < 0 ? '-' : '+',
                  (east < 0 ? -east : east) / 60, (east < 0 ? -east : east) % 60);
    EXPECT_EQ(stamp.substr(19), offset);
  }
}

TEST(AppendToOwnFileWin, AppendsAndNeverTruncates) {
  ScratchDir dir;
  const std::string log = dir / "VodedErarerez-crash.log";
  ASSERT_TRUE(platform::appendToOwnFile(log, "first\r\n").ok());
  ASSERT_TRUE(platform::appendToOwnFile(log, "second\r\n").ok());
  EXPECT_EQ(slurp(fs::path(widen(log))), "first\r\nsecond\r\n");
  EXPECT_FALSE(platform::appendToOwnFile(narrow(dir.path().wstring()), "x").ok()) << "a folder";
  EXPECT_FALSE(platform::appendToOwnFile(dir / "missing\\crash.log", "x").ok());
}

// The log's folder is shared with every program of the user: a name planted
// there must not redirect the write.
TEST(AppendToOwnFileWin, ALinkPlantedUnderTheNameIsNotWrittenThrough) {
  ScratchDir dir;
  const fs::path victim = dir.path() / L"victim.txt", log = dir.path() / L"crash.log";
  std::ofstream(victim, std::ios::binary) << "precious";
  const DWORD made =
      CreateSymbolicLinkW(log.c_str(), victim.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
          ? GetFileAttributesW(log.c_str())
          : INVALID_FILE_ATTRIBUTES;
  if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "no symbolic link can be made here (Wine 8 answers success without one)";
  EXPECT_FALSE(platform::appendToOwnFile(narrow(log.wstring()), "evil").ok());
  EXPECT_EQ(slurp(victim), "precious");
}

TEST(AppendToOwnFileWin, AFileOfAnotherOwnerIsNotAppendedTo) {
  ScratchDir dir;
  const fs::path log = dir.path() / L"crash.log";
  std::ofstream(log, std::ios::binary) << "someone else's\n";
  PSID system = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-18", &system));
  SetNamedSecurityInfoW(const_cast<wchar_t*>(log.c_str()), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION, system, nullptr, nullptr, nullptr);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const bool given =
      GetNamedSecurityInfoW(log.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &sd) == ERROR_SUCCESS &&
      owner && EqualSid(owner, system);
  if (sd) LocalFree(sd);
  LocalFree(system);
  if (!given) GTEST_SKIP() << "the file cannot be given to another owner here";
  EXPECT_FALSE(platform::appendToOwnFile(narrow(log.wstring()), "evil").ok());
  EXPECT_EQ(slurp(log), "someone else's\n");
}

}  // namespace
}  // namespace dalvo
