#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace dalvo {
namespace {

// Each sequence at the edge of a rule: the first and last character of each
// length, and the forms just outside (overlong, surrogate, beyond U+10FFFF,
// cut short, a continuation byte alone).
TEST(Utf8, DecodesOneCharacter) {
  struct Case {
    std::string in;
    char32_t cp;
    size_t length;  // 0: not well formed
  } cases[] = {
      {std::string(1, '\0'), 0, 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\x80", 0, 0},              // continuation byte alone
      {"\xC0\xAF", 0, 0},          // overlong '/'
      {"\xC1\xBF", 0, 0},          // overlong
      {"\xE0\x9F\xBF", 0, 0},      // overlong
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0},      // surrogate U+D800
      {"\xED\xBF\xBF", 0, 0},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", 0, 0},  // U+110000
      {"\xF5\x80\x80\x80", 0, 0},  // no such lead byte
      {"\xFF", 0, 0},
      {"\xE2\x82", 0, 0},   // cut short
      {"\xE2(\xAC", 0, 0},  // interrupted
  };
  for (const Case& c : cases) {
    const utf8::Char got = utf8::decode(c.in, 0);
    EXPECT_EQ(got.length, c.length) << ::testing::PrintToString(c.in);
    if (c.length) {
      EXPECT_EQ(got.cp, c.cp) << ::testing::PrintToString(c.in);
    }
  }
  EXPECT_EQ(utf8::decode("a\xC3\xA9", 1).cp, 0xE9u);
}

// Each invalid byte becomes one U+FFFD; valid() and validShape() say
// whether there was one, by the strict and by the loose rule.
TEST(Utf8, ChecksAndReplaces) {
  const std::string r(utf8::kReplacement);
  struct Case {
    std::string in;
    bool valid, shape;
    std::string replaced;
  } cases[] = {
      {"", true, true, ""},
      {"plain <b>markup</b> stays", true, true, "plain <b>markup</b> stays"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", true, true,
       "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {std::string("nul \0 kept", 10), true, true, std::string("nul \0 kept", 10)},
      {"bad \xFF byte", false, false, "bad " + r + " byte"},
      {"\xA9 cut start", false, false, r + " cut start"},
      {"cut end \xE2\x80", false, false, "cut end " + r + r},
      {"lead then ASCII \xC3(", false, false, "lead then ASCII " + r + "("},
      {"overlong \xC0\xAF", false, false, "overlong " + r + r},
      {"overlong \xE0\x80\x80", false, true, "overlong " + r + r + r},
      {"overlong \xF0\x80\x80\x80", false, true, "overlong " + r + r + r + r},
      {"surrogate \xED\xA0\x80", false, true, "surrogate " + r + r + r},
      {"above max \xF4\x90\x80\x80", false, true, "above max " + r + r + r + r},
      {"no lead \xF5\x80\x80\x80", false, false, "no lead " + r + r + r + r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::valid(c.in), c.valid) << ::testing::PrintToString(c.in);
    EXPECT_EQ(utf8::validShape(c.in), c.shape) << ::testing::PrintToString(c.in);
    EXPECT_EQ(utf8::replaceInvalid(c.in), c.replaced) << ::testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace dalvo
