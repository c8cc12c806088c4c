// The key-binding bundle file: its exact layout, and a file from outside
// being checked field by field before anything is handed on.
#include "player/bundle.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace dalvo {
namespace {

using testing::CaseName;

TEST(Bundle, ExportLayoutAndRoundTrip) {
  auto bytes =
      encodeKeybindBundle({{" keyboard", "f1 ", "e <tab> & co", true}},
                          {{"MyRes", "", " m ", "+phone\u2028"}}, "2025-03-04T21:07:55+07:00");
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, R"({
  "version": 1,
  "exportedAt": "2025-03-04T21:07:55+07:00",
  "global": [
    {
      "mapper": "KEYBOARD",
      "key": "F1",
      "command": "e \u003ctab\u003e \u0026 co",
      "disabled": true
    }
  ],
  "server": [
    {
      "resource": "MyRes",
      "mapper": "KEYBOARD",
      "key": "M",
      "command": "+phone\u2028"
    }
  ]
})");
  // Reading back gives the normalised rows, not the ones first passed in, and the escapes turn
  // into plain characters again.
  auto back = decodeKeybindBundle(*bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->global, (std::vector<Keybind>{{"KEYBOARD", "F1", "e <tab> & co", true}}));
  ASSERT_TRUE(back->server);
  EXPECT_EQ(*back->server, (std::vector<DalvoBind>{{"MyRes", "KEYBOARD", "M", "+phone\u2028"}}));
}

// An empty global list is still written as [], but an empty server list leaves its member out. The
// reader then reports no server list at all, which a caller can tell from a list with no rows.
TEST(Bundle, NoServerRowsWritesNoServerMember) {
  auto bytes = encodeKeybindBundle({}, {}, "2025-03-04T14:07:55Z");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(
      *bytes,
      "{\n  \"version\": 1,\n  \"exportedAt\": \"2025-03-04T14:07:55Z\",\n  \"global\": []\n}");
  auto back = decodeKeybindBundle(*bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->server.has_value());
}

// The limit counts disabled rows too: all 201 here are disabled. A bad server row is named by its
// command, with the quote inside it escaped, and the message doesn't say which field was wrong.
TEST(Bundle, ExportRefusesInvalidRows) {
  std::vector<Keybind> tooMany(201, Keybind{"KEYBOARD", "F1", "x", true});
  EXPECT_EQ(encodeKeybindBundle(tooMany, {}, "t").error(), "terlalu banyak keybind (maksimal 200)");
  EXPECT_EQ(encodeKeybindBundle({}, {{"r", "KEYBOARD", "F-1", "+a\"b"}}, "t").error(),
            "keybind server \"+a\\\"b\" tidak valid");
}

// The error holds the complete message, since the comparison is for equality.
struct DecodeCase {
  std::string name, file, error;
};

class BundleImport : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(BundleImport, RefusesWithItsMessage) {
  auto r = decodeKeybindBundle(GetParam().file);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), GetParam().error);
}

// The shared answer for faults of shape: text that doesn't parse, a top level that isn't an
// object, or a member of the wrong type. One wrongly typed field in one row refuses the whole
// file.
const char* kNotBundle = "file bukan JSON keybind yang valid";

// Where the shape is right, the message names the offending field after normalising: key f1 is
// reported as F1 and mapper "a b" as "A B". This is also why F1 and f1 count as the same key used
// twice. In newline_command the \n is a JSON escape, so the command holds a real line break only
// after decoding.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleImport,
    ::testing::Values(
        DecodeCase{"not_json", "{", kNotBundle}, DecodeCase{"array_top", "[]", kNotBundle},
        DecodeCase{"global_is_string", R"({"global":"bind"})", kNotBundle},
        DecodeCase{"disabled_is_string",
                   R"({"global":[{"key":"F1","command":"x","disabled":"yes"}]})", kNotBundle},
        DecodeCase{"semicolon_command", R"({"global":[{"key":"f1","command":"a; quit"}]})",
                   "perintah untuk tombol F1 tidak boleh berisi tanda kutip (\"), garis miring "
                   "terbalik (\\), titik koma (;), atau karakter kontrol"},
        DecodeCase{"newline_command", R"({"global":[{"key":"F1","command":"a\nquit"}]})",
                   "perintah untuk tombol F1 tidak boleh berisi tanda kutip (\"), garis miring "
                   "terbalik (\\), titik koma (;), atau karakter kontrol"},
        DecodeCase{"duplicate_active",
                   R"({"global":[{"key":"F1","command":"a"},{"key":"f1","command":"b"}]})",
                   "tombol F1 dipakai dua kali. Satu tombol hanya boleh punya satu perintah aktif"},
        DecodeCase{"server_bad_mapper",
                   R"({"server":[{"resource":"r","mapper":"a b","key":"F1","command":"c"}]})",
                   "jenis input \"A B\" tidak valid"},
        DecodeCase{"server_key_hyphen",
                   R"({"server":[{"resource":"r","key":"F-1","command":"c"}]})",
                   "tombol \"F-1\" tidak valid"}),
    CaseName{});

// Neither the version number nor unknown members decide whether a file is accepted. A missing
// mapper and an empty one both become KEYBOARD, and a missing disabled flag means that the bind is
// active.
TEST(Bundle, ImportIgnoresVersionAndOtherMembers) {
  auto r = decodeKeybindBundle(
      R"({"version":7,"extra":{"x":1},"global":[{"key":"f1","command":"e"}],"server":[{"resource":"R","mapper":"","key":"m","command":"c"}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->global, (std::vector<Keybind>{{"KEYBOARD", "F1", "e", false}}));
  EXPECT_EQ(*r->server, (std::vector<DalvoBind>{{"R", "KEYBOARD", "M", "c"}}));
}

}  // namespace
}  // namespace dalvo
