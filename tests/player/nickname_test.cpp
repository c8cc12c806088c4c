// The nickname's rules and its line in fivem.cfg.
#include "player/nickname.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace dalvo {
namespace {

using testing::CaseName;

// want is the name after trimming and counts only when error is empty. A filled error means the
// input must be refused with exactly that text.
struct NickCase {
  std::string name, input, want, error;
};

class Nickname : public ::testing::TestWithParam<NickCase> {};

TEST_P(Nickname, Validates) {
  const auto& c = GetParam();
  auto r = validNickname(c.input);
  if (c.error.empty()) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.want);
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

const std::string kBadChar =
    "nickname tidak boleh berisi tanda kutip (\"), garis miring terbalik (\\), titik koma (;), "
    "atau "
    "karakter kontrol";

// n must not be negative, since the loop stops only when the count reaches zero. Zero gives an
// empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  while (n--) out += s;
  return out;
}

// The rules run in order: trim, empty, length, characters. Length counts characters, not bytes, so
// 30 times 名 passes with its 90 bytes. 31 semicolons break two rules and report the length. A tab
// at the end is trimmed away, but one inside the name is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Nickname,
    ::testing::Values(NickCase{"trimmed", "  Budi Santoso \t", "Budi Santoso", ""},
                      NickCase{"blank", " \t ", "", "nickname kosong"},
                      NickCase{"30_cjk_chars", repeat("名", 30), repeat("名", 30), ""},
                      NickCase{"31_letters", std::string(31, 'a'), "",
                               "nickname terlalu panjang (maksimal 30 karakter)"},
                      NickCase{"length_before_chars", std::string(31, ';'), "",
                               "nickname terlalu panjang (maksimal 30 karakter)"},
                      NickCase{"inner_tab", "Bu\tdi", "", kBadChar},
                      NickCase{"semicolon", "Budi;quit", "", kBadChar},
                      NickCase{"quote", "Bu\"di", "", kBadChar}),
    CaseName{});

// found is kept apart from value because a line can be present and still yield no name.
struct ReadCase {
  std::string name, text, value;
  bool found;
};

class NicknameLine : public ::testing::TestWithParam<ReadCase> {};

TEST_P(NicknameLine, Reads) {
  const auto r = readNickname(GetParam().text);
  EXPECT_EQ(r.value, GetParam().value);
  EXPECT_EQ(r.found, GetParam().found);
}

// Command and variable match in either case, and the variable may be quoted, but its name must
// match whole. The value is the last quoted text, so "X" "Y" gives Y, and an unquoted value reads
// as empty with found true. With several lines the first one counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, NicknameLine,
    ::testing::Values(
        ReadCase{"seta_quoted", "a\r\nseta \"cl_nickname\" \"Budi\"\r\n", "Budi", true},
        ReadCase{"unquoted_reads_empty", "set cl_nickname Budi\n", "", true},
        ReadCase{"sets_upper", "SETS CL_NICKNAME \"X\" \"Y\"", "Y", true},
        ReadCase{"first_wins", "seta \"cl_nickname\" \"A\"\nseta \"cl_nickname\" \"B\"\n", "A",
                 true},
        ReadCase{"quoted_var", "seta \"cl_nickname\" \"A\"\nx\n", "A", true},
        ReadCase{"other_var", "seta cl_nicknames \"A\"\n", "", false},
        ReadCase{"none", "", "", false}),
    CaseName{});

// The first line is rewritten where it stands, in the quoted seta form, and the later one goes
// away together with its line ending. Without such a line one is appended, after ending an
// unfinished last line: "a\nb" gains a break first. An empty name only removes.
TEST(NicknameLine, ReplacesFirstDropsOthersKeepsEndings) {
  EXPECT_EQ(
      replaceNickname("a\r\nset cl_nickname Budi\r\nb\r\nseta \"cl_nickname\" \"x\"\r\n", "Ani"),
      "a\r\nseta \"cl_nickname\" \"Ani\"\r\nb\r\n");
  EXPECT_EQ(replaceNickname("a\nb", "Ani"), "a\nb\nseta \"cl_nickname\" \"Ani\"\n");
  EXPECT_EQ(replaceNickname("a\nseta cl_nickname \"x\"\n", ""), "a\n");
}

}  // namespace
}  // namespace dalvo
