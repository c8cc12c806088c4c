#include "base/jsonread.h"

#include <gtest/gtest.h>

namespace dalvo {
namespace {

struct Pair {
  std::string name;
  long long n = 0;
};

void read(const json::Json& j, Pair& out) {
  if (!json::beginObject(j)) return;
  json::readField(j, "name", out.name);
  json::readField(j, "n", out.n);
}

// What the parser accepts passes through byte for byte; what it refuses
// although the syntax is right becomes the stand-in; syntax errors stay.
TEST(NeutraliseUnreadable, Table) {
  const std::string stand = R"({"\u0000unreadable":null})";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"({"a":[1,-2.5e3,0,"x\"y\\",true,null]})",
       R"({"a":[1,-2.5e3,0,"x\"y\\",true,null]})"},
      {"underflow is a zero, not an error", R"([1e-400])", R"([1e-400])"},
      {"overflow", R"([1e400,-1E+999])", "[" + stand + "," + stand + "]"},
      {"escaped quote then bad escape", R"(["a\"b\ud800"])", "[" + stand + "]"},
      {"paired surrogates", R"(["\uD83D\uDE00"])", R"(["\uD83D\uDE00"])"},
      {"reversed pair", R"(["\ude00\ud83d"])", "[" + stand + "]"},
      {"overlong UTF-8", "[\"\xC0\xAF\"]", "[" + stand + "]"},
      {"encoded surrogate", "[\"\xED\xA0\x80\"]", "[" + stand + "]"},
      {"valid UTF-8", "[\"\xE2\x82\xAC\xF0\x9F\x98\x80\"]", "[\"\xE2\x82\xAC\xF0\x9F\x98\x80\"]"},
      {"bad names renamed apart", "{\"\xFF\":1, \"\xFE\" :2}",
       R"({"\u0000unreadable-1":1, "\u0000unreadable-2" :2})"},
      {"malformed number left for the parser", "[01,1.e5]", "[01,1.e5]"},
      {"unterminated string left for the parser", "[\"abc\xFF", "[\"abc\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::neutraliseUnreadable(c.in), c.out) << c.name;
}

TEST(Decode, OnlyTheMembersReadMustBeValid) {
  Pair p;
  ASSERT_TRUE(json::decode(R"({"x":1e999,"name":"a","y":["\udfff"],"n":7})", p).ok());
  EXPECT_EQ(p.name, "a");
  EXPECT_EQ(p.n, 7);
  for (const char* bad : {R"({"n":1e999})", R"({"name":"\udfff"})", "{\"name\":\"\xFF\"}", "1e999",
                          R"({"n":)"
                          "99999999999999999999999999999999999999}"}) {
    Pair q;
    EXPECT_FALSE(json::decode(bad, q).ok()) << bad;
  }
  std::vector<Pair> list;
  EXPECT_FALSE(json::decode(R"([{"name":"a"},1e999])", list).ok());
}

}  // namespace
}  // namespace dalvo
