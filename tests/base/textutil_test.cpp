#include "base/textutil.h"

#include <gtest/gtest.h>

#include <clocale>

namespace dalvo {
namespace {

TEST(Text, TrimTable) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"  steam \t\r\n", "steam"},
      {"\xC2\xA0steam\xC2\xA0", "steam"},            // no-break space
      {"\xE3\x80\x80 steam \xE2\x80\x83", "steam"},  // ideographic space, em space
      {"st eam", "st eam"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // letters that share a lead byte stay
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.want) << c.in;
}

TEST(Text, LetterCaseIgnoresTheUsersLocale) {
  const char* was = std::setlocale(LC_ALL, nullptr);
  const std::string saved = was ? was : "C";
  // Where the Turkish locale is installed this checks it; elsewhere the ASCII rule alone.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  EXPECT_EQ(text::toLower("FIVEM.EXE"), "fivem.exe");
  EXPECT_EQ(text::toUpper("high"), "HIGH");
  EXPECT_TRUE(text::equalFold("CITIZENFX.INI", "CitizenFX.ini"));
  EXPECT_FALSE(text::equalFold("a", "b"));
  std::setlocale(LC_ALL, saved.c_str());
}

// Any length, not only what fits a fixed buffer; an empty result is empty.
TEST(Text, Format) {
  EXPECT_EQ(text::format("%.1f GB tersedia", 12.345), "12.3 GB tersedia");
  EXPECT_EQ(text::format("\\x%02x|\\u%04x", 0x7fu, 0x85u), "\\x7f|\\u0085");
  const std::string longText(300, 'a');
  EXPECT_EQ(text::format("<%s>", longText.c_str()), "<" + longText + ">");
  EXPECT_EQ(text::format("%s", ""), "");
}

}  // namespace
}  // namespace dalvo
