#include "fivem/citizenfx_ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/textutil.h"
#include "fivem/cfg_document.h"
#include "support/case_name.h"
#include "support/fivem_tree.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using testing::FiveMTree;
using testing::readFile;
using testing::writeFile;

TEST(CfgLines, SplitKeepsTheLineEndingStyle) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
    const char* newline;
  };
  const Case cases[] = {
      {"", {}, "\r\n"},
      {"one", {"one"}, "\r\n"},
      {"a\nb\n", {"a", "b"}, "\n"},
      {"a\n\nb", {"a", "", "b"}, "\n"},
      {"a\r\nb\nc\n", {"a", "b", "c"}, "\r\n"},
      {"a\rb\n", {"a\rb"}, "\n"},
      {"\n", {""}, "\n"},
      {"a\r\n\r\n", {"a", ""}, "\r\n"},
  };
  for (const Case& c : cases) {
    CfgLines doc = splitCfg(c.text);
    EXPECT_EQ(doc.lines, c.lines) << c.text;
    EXPECT_EQ(doc.newline, c.newline) << c.text;
  }
  EXPECT_EQ(joinCfg(splitCfg("a\nb")), "a\nb\n");
  EXPECT_EQ(joinCfg(splitCfg("a\r\nb\nc")), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(joinCfg(CfgLines{{}, "\r\n"}), "");
}

const std::vector<Setting> kDefaults = defaultConfig().fivemSettings;
const std::string kPool = kDefaults[0].key + "=" + kDefaults[0].value;

struct IniCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file
  std::vector<Setting> settings;
  std::optional<std::string> after;  // nullopt: left as it was, nothing written
};

// Test output names a case, never dumps its bytes.
void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

class ApplySettings : public ::testing::TestWithParam<IniCase> {};

TEST_P(ApplySettings, EnforcesTheGameSection) {
  const IniCase& c = GetParam();
  FiveMTree t;
  if (c.before) writeFile(t.ini(), *c.before);
  Result<bool> changed = applyFiveMSettings(t.app(), c.settings);
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ(*changed, c.after.has_value());
  if (c.after) {
    EXPECT_EQ(readFile(t.ini()), *c.after);
  } else if (c.before) {
    EXPECT_EQ(readFile(t.ini()), *c.before);
  } else {
    EXPECT_FALSE(fs::exists(t.ini()));
  }
  EXPECT_EQ(testing::tempLeftovers(t.app()), std::vector<std::string>{});
  EXPECT_EQ(fs::exists(t.ini() + ".dalvobak"), c.before && c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplySettings,
    ::testing::Values(
        IniCase{"missing file gets the section in CR LF", std::nullopt, kDefaults,
                "[Game]\r\n" + kPool + "\r\nDefaultBuild=3889\r\nSavedBuildNumber=2612\r\n"},
        IniCase{"LF only stays LF",
                "[Game]\nDefaultBuild=1\n",
                {{"DefaultBuild", "3889"}},
                "[Game]\nDefaultBuild=3889\n"},
        IniCase{"one CR LF makes it all CR LF",
                "[Game]\nA=1\r\nB=2\n",
                {{"B", "3"}},
                "[Game]\r\nA=1\r\nB=3\r\n"},
        IniCase{"no line break", "[Game]", {{"A", "1"}}, "[Game]\r\nA=1\r\n"},
        IniCase{"empty file", "", {{"A", "1"}}, "[Game]\r\nA=1\r\n"},
        IniCase{"equal after trimming is left alone",
                "[Game]\nDefaultBuild = 3889 \n",
                {{"DefaultBuild", "3889"}},
                std::nullopt},
        IniCase{"retired build under a lower-case header", "[game]\r\ndefaultbuild=3258\r\n",
                kDefaults,
                "[game]\r\nDefaultBuild=3889\r\n" + kPool + "\r\nSavedBuildNumber=2612\r\n"},
        IniCase{"missing key goes after the last key line, blank line stays",
                "[Game]\r\nA=1\r\nB=2\r\n\r\n[Other]\r\nX=1\r\n",
                {{"C", "3"}},
                "[Game]\r\nA=1\r\nB=2\r\nC=3\r\n\r\n[Other]\r\nX=1\r\n"},
        IniCase{"same key in another section is ignored",
                "[Other]\r\nC=3\r\n[Game]\r\nA=1\r\n",
                {{"C", "3"}},
                "[Other]\r\nC=3\r\n[Game]\r\nA=1\r\nC=3\r\n"},
        IniCase{"no Game header appends one",
                "; FiveM\r\n[Other]\r\nX=1\r\n",
                {{"A", "1"}},
                "; FiveM\r\n[Other]\r\nX=1\r\n[Game]\r\nA=1\r\n"},
        IniCase{"empty section before the next header",
                "[Game]\n\n[Other]\n",
                {{"A", "1"}},
                "[Game]\nA=1\n\n[Other]\n"},
        IniCase{"only the first matching line counts",
                "[Game]\r\nA=1\r\na=2\r\n",
                {{"A", "1"}},
                std::nullopt},
        IniCase{"value with equals signs",
                "[Game]\r\nPool = {\"a\"=1}\r\n",
                {{"pool", "{\"a\"=1}"}},
                std::nullopt},
        IniCase{"no settings and no header writes nothing", "[Other]\r\n", {}, std::nullopt}),
    testing::CaseName());

TEST(ApplySettingsFile, BacksUpTheFirstVersionOnlyAndUsesTheListedName) {
  FiveMTree t;
  const std::string ini = (fs::path(t.app()) / "citizenfx.INI").string();
  writeFile(ini, "[Game]\r\nA=0\r\n");
  EXPECT_EQ(fiveMIniPath(t.app()), ini);

  ASSERT_TRUE(applyFiveMSettings(t.app(), {{"A", "1"}}).value());
  EXPECT_EQ(readFile(ini + ".dalvobak"), "[Game]\r\nA=0\r\n");
  ASSERT_TRUE(applyFiveMSettings(t.app(), {{"A", "2"}}).value());
  EXPECT_EQ(readFile(ini), "[Game]\r\nA=2\r\n");
  EXPECT_EQ(readFile(ini + ".dalvobak"), "[Game]\r\nA=0\r\n");
  // No second file under the usual name (where letter case tells names
  // apart): the folder holds the listed one alone.
  int inis = 0;
  for (const auto& entry : fs::directory_iterator(t.app()))
    inis += text::equalFold(entry.path().filename().string(), "CitizenFX.ini");
  EXPECT_EQ(inis, 1);
}

TEST(ApplySettingsFile, FailsWithoutWriting) {
  FiveMTree t;
  Result<bool> noFolder = applyFiveMSettings("", {{"A", "1"}});
  ASSERT_FALSE(noFolder.ok());
  EXPECT_EQ(noFolder.error(), "folder FiveM Application Data belum dipilih");

  // Unreadable: the name is taken by a folder.
  fs::create_directories(t.ini());
  EXPECT_FALSE(applyFiveMSettings(t.app(), {{"A", "1"}}).ok());
  EXPECT_FALSE(fs::exists(t.ini() + ".dalvobak"));
  fs::remove(t.ini());

  // The temporary file cannot be written whole: the old file stays whole.
  if (!testing::FileSizeLimit::available())
    GTEST_SKIP() << "no way to fill the disk for this process here";
  writeFile(t.ini(), "[Game]\r\nA=0\r\n");
  Result<bool> r = fail("");
  {
    testing::FileSizeLimit full(8);
    r = applyFiveMSettings(t.app(), {{"A", "1"}});
  }
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(readFile(t.ini()), "[Game]\r\nA=0\r\n");
  EXPECT_EQ(testing::tempLeftovers(t.app()), std::vector<std::string>{});
}

TEST(UpdateChannel, ReadsTheGameSectionOnly) {
  struct Case {
    std::optional<std::string> ini;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt, "production"},
      {"[Game]\r\nUpdateChannel=Canary\r\n", "canary"},
      {"[Game]\nupdatechannel =  BETA \n", "beta"},
      {"[Game]\r\nUpdateChannel=release\r\n", "production"},
      {"UpdateChannel=beta\r\n[Game]\r\nX=1\r\n", "production"},
      {"[Game]\r\n[Other]\r\nUpdateChannel=beta\r\n", "production"},
      {"[Other]\r\nUpdateChannel=beta\r\n[GAME]\r\nUpdateChannel=canary", "canary"},
      {"[Game]\r\nUpdateChannel=\r\nUpdateChannel=beta\r\n", "production"},
  };
  for (const Case& c : cases) {
    FiveMTree t;
    if (c.ini) writeFile(t.ini(), *c.ini);
    EXPECT_EQ(readFiveMChannel(t.app()), c.want) << c.ini.value_or("(no file)");
  }
  EXPECT_EQ(readFiveMChannel(""), "production");
}

}  // namespace
}  // namespace dalvo
