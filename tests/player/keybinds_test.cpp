// Global and server bind lines: reading, the save rules and the rewrite of
// the document around them.
#include "player/keybinds.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace dalvo {
namespace {

using testing::CaseName;

// An empty want means that the line isn't a bind at all, which differs from a bind with an empty
// command.
struct BindLineCase {
  std::string name, line;
  std::optional<Keybind> want;
};

class BindLine : public ::testing::TestWithParam<BindLineCase> {};

TEST_P(BindLine, Parses) {
  const auto& c = GetParam();
  EXPECT_EQ(parseBindLine(c.line), c.want) << c.line;
}

// Parsing is more lenient than saving: it ignores the keyword's case, accepts tabs between fields
// and takes commands without quotes. Only one outer pair of quotes is removed, so "say "hi"" gives
// say "hi", and a lone quote stays as the command. Semicolons and invalid UTF-8 also pass here,
// although the save rules refuse a semicolon. A line with no command after the key isn't a bind.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindLine,
    ::testing::Values(BindLineCase{"written_form", R"(bind KEYBOARD F1 "e tablet")",
                                   Keybind{"KEYBOARD", "F1", "e tablet", false}},
                      BindLineCase{"lower_case_unquoted", "  BiNd keyboard f1 +foo  ",
                                   Keybind{"KEYBOARD", "F1", "+foo", false}},
                      BindLineCase{"tabs_between", "bind\tmouse_button\tMOUSE_LEFT\t\"+attack\"",
                                   Keybind{"MOUSE_BUTTON", "MOUSE_LEFT", "+attack", false}},
                      BindLineCase{"two_quotes_is_empty_command", R"(bind KEYBOARD F2 "")",
                                   Keybind{"KEYBOARD", "F2", "", false}},
                      BindLineCase{"one_quote_kept", R"(bind KEYBOARD F3 ")",
                                   Keybind{"KEYBOARD", "F3", "\"", false}},
                      BindLineCase{"inner_quotes_kept", R"(bind KEYBOARD F4 "say "hi"")",
                                   Keybind{"KEYBOARD", "F4", R"(say "hi")", false}},
                      BindLineCase{"semicolon_inside", R"(bind KEYBOARD F5 "a; b")",
                                   Keybind{"KEYBOARD", "F5", "a; b", false}},
                      BindLineCase{"no_command", "bind KEYBOARD F6", std::nullopt},
                      BindLineCase{"no_command_trailing_blanks", "bind KEYBOARD F6   ",
                                   std::nullopt},
                      BindLineCase{"rbind", R"(rbind res KEYBOARD F7 "x")", std::nullopt},
                      BindLineCase{"comment", R"(// bind KEYBOARD F8 "x")", std::nullopt},
                      BindLineCase{"keyword_glued", R"(bindKEYBOARD F9 "x")", std::nullopt},
                      BindLineCase{"invalid_utf8_command", "bind KEYBOARD F10 \"\xff\xfe\"",
                                   Keybind{"KEYBOARD", "F10", "\xff\xfe", false}}),
    CaseName{});

struct ValidCase {
  std::string name;
  std::vector<Keybind> list;
  std::string error;  // empty: accepted
};

// Every key is different, K0, K1 and so on, so a long list can break the limit on entries but not
// the rule against duplicates.
std::vector<Keybind> many(size_t n) {
  std::vector<Keybind> v;
  for (size_t i = 0; i < n; ++i) v.push_back({"KEYBOARD", "K" + std::to_string(i), "cmd", false});
  return v;
}

// Used with é, which takes two bytes in UTF-8: 200 copies are 400 bytes but 200 code points, so
// the cases show which of the two the limit counts.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class Validation : public ::testing::TestWithParam<ValidCase> {};

// An empty error in the case means that the list must be accepted; otherwise the message must
// match in full.
TEST_P(Validation, AcceptsOrNamesTheFirstFault) {
  const auto& c = GetParam();
  auto r = validKeybinds(c.list);
  if (c.error.empty()) {
    EXPECT_TRUE(r.ok()) << r.error();
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

// The common ending of the message for each forbidden character; the cases put the key's name in
// front.
const std::string kForbidden =
    " tidak boleh berisi tanda kutip (\"), garis miring terbalik (\\), titik koma (;), atau "
    "karakter kontrol";

// Limits are tested on both sides: 200 and 201 entries, 32 and 33 characters in a token, 200 and
// 201 code points in a command. Each invalid byte counts as one, so 199 letters plus two such
// bytes make 201. Trimming comes first, so outer tabs are fine but an inner one is refused.
// Duplicates are judged on mapper and key together, among active rows only. The c1_control literal
// is split because the b would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Validation,
    ::testing::Values(
        ValidCase{"200_entries", many(200), ""},
        ValidCase{"201_entries", many(201), "terlalu banyak keybind (maksimal 200)"},
        ValidCase{"token_32_chars", {{std::string(32, 'A'), std::string(32, 'B'), "x", false}}, ""},
        ValidCase{"mapper_33_chars",
                  {{std::string(33, 'A'), "F1", "x", false}},
                  "jenis input \"" + std::string(33, 'A') + "\" tidak valid"},
        ValidCase{"key_with_hyphen",
                  {{"", "f-1", "x", false}},
                  "tombol \"F-1\" tidak valid (huruf, angka, dan _ saja, contoh: I, F5, NUMPAD0)"},
        ValidCase{"empty_key",
                  {{"KEYBOARD", "  ", "x", false}},
                  "tombol \"\" tidak valid (huruf, angka, dan _ saja, contoh: I, F5, NUMPAD0)"},
        ValidCase{"empty_command", {{"", "F1", " \t", false}}, "perintah untuk tombol F1 kosong"},
        ValidCase{"200_code_points_multibyte", {{"", "F1", repeat("é", 200), false}}, ""},
        ValidCase{"201_code_points",
                  {{"", "F1", repeat("é", 201), false}},
                  "perintah untuk tombol F1 terlalu panjang (maksimal 200 karakter)"},
        ValidCase{"invalid_utf8_bytes_count_one_each",
                  {{"", "F1", std::string(199, 'a') + "\xff\xfe", false}},
                  "perintah untuk tombol F1 terlalu panjang (maksimal 200 karakter)"},
        ValidCase{"semicolon", {{"", "F1", "a;b", false}}, "perintah untuk tombol F1" + kForbidden},
        ValidCase{"quote", {{"", "F1", "a\"b", false}}, "perintah untuk tombol F1" + kForbidden},
        ValidCase{
            "backslash", {{"", "F1", "a\\b", false}}, "perintah untuk tombol F1" + kForbidden},
        ValidCase{
            "inner_tab", {{"", "F1", "a\tb", false}}, "perintah untuk tombol F1" + kForbidden},
        ValidCase{"c1_control",
                  {{"", "F1",
                    "a\xc2\x85"
                    "b",
                    false}},
                  "perintah untuk tombol F1" + kForbidden},
        ValidCase{"tabs_around_trimmed", {{"", "F1", "\te tablet\t", false}}, ""},
        ValidCase{"duplicate_after_normalising",
                  {{"keyboard", " f5 ", "a", false}, {"KEYBOARD", "F5", "b", false}},
                  "tombol F5 dipakai dua kali. Satu tombol hanya boleh punya satu perintah aktif"},
        ValidCase{"duplicate_pair_disabled_ok",
                  {{"KEYBOARD", "F5", "a", false},
                   {"KEYBOARD", "F5", "b", true},
                   {"KEYBOARD", "F5", "c", true}},
                  ""},
        ValidCase{"same_key_other_mapper_ok",
                  {{"KEYBOARD", "F5", "a", false}, {"PAD_DIGITALBUTTON", "F5", "b", false}},
                  ""}),
    CaseName{});

// The result keeps the order of the input and each row's disabled flag; only the text fields
// change. The empty mapper of the second row becomes KEYBOARD.
TEST(Validation, NormalisesInInputOrder) {
  auto r = validKeybinds({{" keyboard ", " f1 ", "  e tablet ", true}, {"", "i", "inv", false}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<Keybind>{{"KEYBOARD", "F1", "e tablet", true},
                                      {"KEYBOARD", "I", "inv", false}}));
}

// The active list is the complete new set of binds: old bind lines that aren't in it disappear
// from the text.
struct ApplyCase {
  std::string name, before;
  std::vector<Keybind> active;
  std::string after;
};

class Apply : public ::testing::TestWithParam<ApplyCase> {};

// The whole text is compared, so a changed comment, blank line or line ending fails the case as
// well.
TEST_P(Apply, RewritesOnlyTheBindLines) {
  const auto& c = GetParam();
  EXPECT_EQ(applyKeybinds(c.before, c.active), c.after);
}

// Both binds are already in normalised form, so what the cases show is placement and line endings
// alone.
const Keybind kF1{"KEYBOARD", "F1", "e tablet", false};
const Keybind kF2{"KEYBOARD", "F2", "e hp", false};

// The new block goes where the first old bind stood, otherwise after an unbindall line, otherwise
// at the end. What counts as an old bind is what the parser accepts, so the comment and "bind K
// Z", which has no command, both stay. One CRLF in the text turns all endings into CRLF, a text
// with only LF keeps LF, and a text without a line break gets CRLF. An unfinished last line is
// ended before the block is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, Apply,
    ::testing::Values(
        ApplyCase{
            "block_at_first_old_bind",
            "a\nb\nbind keyboard x old1\nc\n// bind in comment\nbind K Y \"old2\"\nbind K Z\nd\n",
            {kF1, kF2},
            "a\nb\nbind KEYBOARD F1 \"e tablet\"\nbind KEYBOARD F2 \"e hp\"\nc\n// bind in "
            "comment\nbind K Z\nd\n"},
        ApplyCase{"after_unbindall",
                  "a\r\n  UnBindAll  \r\nb\r\n",
                  {kF1},
                  "a\r\n  UnBindAll  \r\nbind KEYBOARD F1 \"e tablet\"\r\nb\r\n"},
        ApplyCase{
            "at_end_without_unbindall", "a\nb", {kF1}, "a\nb\nbind KEYBOARD F1 \"e tablet\"\n"},
        ApplyCase{"no_line_break_gets_crlf", "a", {kF1}, "a\r\nbind KEYBOARD F1 \"e tablet\"\r\n"},
        ApplyCase{"mixed_endings_become_crlf", "a\nb\r\nc\n", {}, "a\r\nb\r\nc\r\n"},
        ApplyCase{"only_binds_become_empty", "bind K A \"x\"\nbind K B \"y\"\n", {}, ""},
        ApplyCase{"rbind_kept",
                  "rbind res KEYBOARD F1 \"x\"\nbind K A x\n",
                  {kF2},
                  "rbind res KEYBOARD F1 \"x\"\nbind KEYBOARD F2 \"e hp\"\n"},
        ApplyCase{"empty_file", "", {kF1}, "bind KEYBOARD F1 \"e tablet\"\r\n"},
        ApplyCase{"blank_lines_kept",
                  "a\n\n\nbind K A x\n\nb\n",
                  {kF1},
                  "a\n\n\nbind KEYBOARD F1 \"e tablet\"\n\nb\n"}),
    CaseName{});

// Only the first old bind marks the place for the new one; the second is removed and nothing fills
// its line. Twelve lines lose two and gain one, which leaves eleven.
TEST(Apply, OldBindsAtLines3And10OfTwelve) {
  std::string before;
  for (int i = 1; i <= 12; ++i)
    before += (i == 3 || i == 10) ? "bind K L" + std::to_string(i) + " x\n"
                                  : "l" + std::to_string(i) + "\n";
  const std::string after = applyKeybinds(before, {kF1});
  EXPECT_EQ(after, "l1\nl2\nbind KEYBOARD F1 \"e tablet\"\nl4\nl5\nl6\nl7\nl8\nl9\nl11\nl12\n");
}

// ---- Server bindings ----

struct RbindCase {
  std::string name, line;
  std::optional<DalvoBind> want;
};

// Server lines have one more field than global ones, the resource between the keyword and the
// mapper.
class RbindLine : public ::testing::TestWithParam<RbindCase> {};

TEST_P(RbindLine, Parses) { EXPECT_EQ(parseRbindLine(GetParam().line), GetParam().want); }

// Mapper and key become upper case, but the resource keeps the spelling of the line: MyRes and
// myres come out as written. As with global binds, a line without a command is refused, and a
// plain bind line isn't mistaken for a server one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RbindLine,
    ::testing::Values(RbindCase{"written_form", R"(rbind MyRes KEYBOARD F1 "+open")",
                                DalvoBind{"MyRes", "KEYBOARD", "F1", "+open"}},
                      RbindCase{"lower_unquoted", " RBIND myres keyboard f1 +open ",
                                DalvoBind{"myres", "KEYBOARD", "F1", "+open"}},
                      RbindCase{"no_command", "rbind myres keyboard f1", std::nullopt},
                      RbindCase{"bind_line", R"(bind KEYBOARD F1 "x")", std::nullopt}),
    CaseName{});

// These names are in lower case while the text below has MyRes, so a resource is matched to the
// server without regard to case.
const std::set<std::string> kOurs{"myres", "phone"};

// Four lines with different roles: a resource of another server, one of ours in written form, a
// global bind, and one of ours in lower case without quotes. The last shows whether an untouched
// line keeps its original form.
const std::string kServerCfg =
    "rbind other KEYBOARD F1 \"+x\"\n"
    "rbind MyRes KEYBOARD F2 \"+open\"\n"
    "bind KEYBOARD F3 \"e\"\n"
    "rbind phone keyboard m +phone\n";

// What a reader of the text gets: the rows of our resources only, normalised, in file order. The
// edits below start from this list and must keep its length and order.
const std::vector<DalvoBind> kServerItems{{"MyRes", "KEYBOARD", "F2", "+open"},
                                          {"phone", "KEYBOARD", "M", "+phone"}};

// Skips the foreign resource and the global bind, and returns the phone row with its mapper and
// key in upper case.
TEST(ServerBinds, ListsOnlyTheServersResourcesInFileOrder) {
  EXPECT_EQ(parseDalvoBinds(kServerCfg, kOurs), kServerItems);
}

// Only one of the two outcomes applies to a case: when an error is given, the wanted text is
// ignored.
struct ApplyServerCase {
  std::string name;
  std::vector<DalvoBind> edits;
  std::string want;   // the new text
  std::string error;  // or this error
};

class ApplyServer : public ::testing::TestWithParam<ApplyServerCase> {};

// Each case starts from the same text and the same resources, so the edits alone decide the
// outcome.
TEST_P(ApplyServer, Rules) {
  const auto& c = GetParam();
  auto r = applyDalvoBinds(kServerCfg, kOurs, c.edits);
  if (!c.error.empty()) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  } else {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

// One message covers every way the edits can disagree with the text, be it count, order, resource
// or command.
const char* kReload = "daftar keybind berubah, muat ulang dulu";

// Edits are paired with the listed rows by position, and only the mapper and key may differ.
// Resource and command must match exactly, so myres for MyRes is refused here although the listing
// ignores case. A row whose values are unchanged keeps its line byte for byte, as the lower-case
// phone line does, while a changed one is written anew in quoted form: " f6 " with an empty mapper
// becomes KEYBOARD F6. Unlike global binds, two server rows may share a key.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyServer,
    ::testing::Values(
        ApplyServerCase{"unchanged_byte_for_byte", kServerItems, kServerCfg, ""},
        ApplyServerCase{"one_key_changed_rest_kept",
                        {{"MyRes", "", " f6 ", "+open"}, kServerItems[1]},
                        "rbind other KEYBOARD F1 \"+x\"\nrbind MyRes KEYBOARD F6 \"+open\"\nbind "
                        "KEYBOARD F3 \"e\"\nrbind phone keyboard m +phone\n",
                        ""},
        ApplyServerCase{"same_key_twice_allowed",
                        {kServerItems[0], {"phone", "KEYBOARD", "F2", "+phone"}},
                        "rbind other KEYBOARD F1 \"+x\"\nrbind MyRes KEYBOARD F2 \"+open\"\nbind "
                        "KEYBOARD F3 \"e\"\nrbind phone KEYBOARD F2 \"+phone\"\n",
                        ""},
        ApplyServerCase{"missing_edit", {kServerItems[0]}, "", kReload},
        ApplyServerCase{
            "extra_edit", {kServerItems[0], kServerItems[1], kServerItems[1]}, "", kReload},
        ApplyServerCase{"reordered", {kServerItems[1], kServerItems[0]}, "", kReload},
        ApplyServerCase{"resource_case_differs",
                        {{"myres", "KEYBOARD", "F2", "+open"}, kServerItems[1]},
                        "",
                        kReload},
        ApplyServerCase{"command_differs",
                        {{"MyRes", "KEYBOARD", "F2", "+close"}, kServerItems[1]},
                        "",
                        kReload},
        ApplyServerCase{"bad_mapper",
                        {{"MyRes", "KEY BOARD", "F2", "+open"}, kServerItems[1]},
                        "",
                        "jenis input \"KEY BOARD\" tidak valid"},
        ApplyServerCase{
            "bad_key",
            {kServerItems[0], {"phone", "KEYBOARD", "", "+phone"}},
            "",
            "tombol \"\" tidak valid (huruf, angka, dan _ saja, contoh: I, F5, NUMPAD0)"}),
    CaseName{});

}  // namespace
}  // namespace dalvo
