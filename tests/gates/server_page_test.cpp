// Reading the server object out of the statistics page without joining every
// flight piece must give what joining them all and searching the result
// gives: these cases compare parseServerPage with that straightforward reading
// on pages built to trip a shortcut.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "gates/server_doc.h"
#include "gates/whole_decode.h"
#include "support/case_name.h"

namespace dalvo {
namespace {

// ---- The straightforward reading ----

std::string referenceJoin(std::string_view page) {
  // The capture keeps the literal's own quotes, because the decoder is handed a whole JSON string.
  // A backslash is matched together with the character after it, so in "skip \"]) ..." the escaped
  // quote cannot end the literal, and (?s) lets that character be a newline too.
  static const RE2 reFlight(R"((?s)self\.__next_f\.push\(\[1,("(?:[^"\\]|\\.)*")\]\))");
  // FindAndConsume moves this view past each match, so the pieces are taken in page order and
  // never overlap.
  re2::StringPiece input(page.data(), page.size());
  // The joined text grows across the whole loop and is never cleared. The cases below expect a
  // literal that cannot be decoded to add nothing to it, so the halves on either side of it still
  // meet.
  std::string literal, joined;
  while (RE2::FindAndConsume(&input, reFlight, &literal)) appendJSONString(literal, joined);
  return joined;
}

Result<ServerDoc> referenceParse(std::string_view page) {
  const std::string joined = referenceJoin(page);
  const size_t at = joined.find("\"server\":{");
  if (at == std::string::npos) return fail("format halaman 5metrics berubah");
  // The anchor is ten characters long, so at + 9 lands on its brace and the stream begins with the
  // object itself. Reading through a stream matters: operator>> stops after one JSON value, while
  // json::parse would reject the page text that follows the closing brace.
  std::istringstream in(joined.substr(at + 9));
  auto doc = decodeWhole(in);
  if (!doc) return fail("gagal membaca data 5metrics: " + doc.error());
  return doc;
}

// Turns a result into one string, so that values and errors are compared by a single equality and
// a mismatch prints both sides in full. The error text takes part in the comparison: two readings
// that fail with different messages do not agree.
std::string describe(const Result<ServerDoc>& r) {
  if (!r) return "error: " + r.error();
  nlohmann::json counts = nlohmann::json::array();
  // counts is already an array here, so the braced pair is added as one element such as
  // [10,"2026-12-16T10:00:00Z"].
  for (const auto& c : r->playerCounts) counts.push_back({c.playerCount, c.timestmap});
  return nlohmann::json{{"players", r->players},    {"avg", r->avgPlayers}, {"max", r->maxPlayers},
                        {"min", r->minPlayers},     {"rank", r->rank},      {"counts", counts},
                        {"resources", r->resources}}
      .dump();
}

// Compares the two readings twice, first the parsed object and then the joined text. The second
// check catches a difference in joining that lies outside the object and so would not show in the
// first.
void expectSameReading(const std::string& page) {
  EXPECT_EQ(describe(parseServerPage(page)), describe(referenceParse(page)));
  EXPECT_EQ(joinFlightPieces(page), referenceJoin(page));
}

// Takes the literal with its quotes and escapes already written, which lets a case supply
// spellings that a JSON writer would not produce, such as \x or a raw tab.
std::string push(const std::string& literal) {
  return "<script>self.__next_f.push([1," + literal + "])</script>";
}
// Escapes the text with dump(), which throws on invalid UTF-8. Pages with bytes such as \x80
// therefore have to go through push().
std::string pushText(const std::string& text) { return push(nlohmann::json(text).dump()); }

// ---- Pages built to trip a shortcut ----

struct PageCase {
  std::string name;
  std::string page;
  int players;  // of the object read; -1: no object is read
};

// gtest finds this overload by argument lookup when it describes a parameter, and so prints the
// case's name instead of the bytes of the struct.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class LazyServerPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(LazyServerPage, ReadsWhatTheJoinedTextHolds) {
  const PageCase& c = GetParam();
  // Agreement alone would also pass if both readings were wrong in the same way, so the expected
  // players number is checked separately below.
  expectSameReading(c.page);
  auto doc = parseServerPage(c.page);
  if (c.players < 0) {
    EXPECT_FALSE(doc);
  } else {
    // This has to be an ASSERT: the next line dereferences doc, which holds no object after an
    // error.
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->players, c.players);
  }
}

// Cuts text into at most the given number of pieces. The length of a piece is rounded up by the +
// 1, so 20 characters in 6 parts give pieces of 4 and only five of them. parts must not be zero,
// and the text must be ASCII, since a cut inside a multi-byte character would make dump() throw.
std::string splitInto(const std::string& text, size_t parts) {
  std::string out;
  const size_t part = text.size() / parts + 1;
  for (size_t at = 0; at < text.size(); at += part) out += pushText(text.substr(at, part));
  return out;
}

// Holds a value for each field that describe() prints, and has text before and after the object,
// so the reading must both find its start and stop at its end.
const std::string kObject =
    R"(1:["$","div",{"server":{"players":61,"avgPlayers":30,"maxPlayers":90,"minPlayers":4,)"
    R"("rank":17,"playerCounts":[{"playerCount":10,"timestmap":"2026-12-16T10:00:00Z"}],)"
    R"("resources":["dalvo_phone","dalvo_radial"]}}])";

// A decoy object carries players 1, so taking the wrong one shows in the number. Offsets in the
// block cases count from the byte after the literal's opening quote. With 53 a's the anchor's
// first backslash is at 53, its colon at 63 and its brace at 64. With 63 a's the single backslash
// is at 63 and the quote it escapes at 64. The 100 backslashes become 200 once escaped, and the
// anchor's own escape makes the run 201.
INSTANTIATE_TEST_SUITE_P(
    Table, LazyServerPage,
    ::testing::Values(
        PageCase{"anchor split across two pieces",
                 pushText(R"(0:["$",{"ser)") + pushText(R"(ver":{"players":41}}])"), 41},
        PageCase{"anchor split across three pieces",
                 pushText(R"(x"se)") + pushText("rv") + pushText(R"(er":{"players":42})"), 42},
        PageCase{"empty piece inside the anchor",
                 pushText(R"("serv)") + pushText("") + pushText(R"(er":{"players":43})"), 43},
        PageCase{"anchor spelled with u escapes",
                 push(R"("0:{\u0022server\u0022:{\"players\":44}}")"), 44},
        PageCase{"earlier anchor in a piece with a u escape",
                 push(R"("\u00e9{\"server\":{\"players\":45}}")") +
                     pushText(R"({"server":{"players":1}})"),
                 45},
        PageCase{"escaped backslash before the closing quote",
                 push(R"("tail\\")") + pushText(R"({"server":{"players":46}})"), 46},
        PageCase{"escaped quote before ]) inside a literal",
                 push(R"("skip \"]) {\"server\":{\"players\":47}}")"), 47},
        PageCase{"undecodable piece between the anchor's halves",
                 pushText(R"({"ser)") + push(R"("bad \x")") + pushText(R"(ver":{"players":48}})"),
                 48},
        PageCase{
            "anchor inside an undecodable piece",
            push(R"("{\"server\":{\"players\":1}} \x")") + pushText(R"({"server":{"players":49}})"),
            49},
        PageCase{"anchor inside a piece with a lone surrogate",
                 push(R"("{\"server\":{\"players\":1}} \ud800")") +
                     pushText(R"({"server":{"players":50}})"),
                 50},
        PageCase{"anchor inside a piece with a raw tab",
                 push("\"{\\\"server\\\":{\\\"players\\\":1}}\t\"") +
                     pushText(R"({"server":{"players":51}})"),
                 51},
        PageCase{"byte the engine does not match",
                 push("\"\x80{\\\"server\\\":{\\\"players\\\":1}}\"") +
                     pushText(R"({"server":{"players":52}})"),
                 52},
        PageCase{"overlong sequence the engine matches",
                 push("\"\xE0\x80\x80{\\\"server\\\":{\\\"players\\\":53}}\"") +
                     pushText(R"({"server":{"players":1}})"),
                 53},
        PageCase{"object split across six pieces", splitInto(kObject, 6), 61},
        PageCase{"anchor in filler only after a broken script",
                 R"(<script>self.__next_f.push([1,"{\"server\":{\"players\":1}}" + x])</script>)" +
                     pushText(R"(2:I[{"server":{"players":54}}])"),
                 54},
        PageCase{
            "script inside a broken one",
            R"(self.__next_f.push([1,"a" self.__next_f.push([1,"{\"server\":{\"players\":55}}"]))",
            55},
        PageCase{"anchor's brace ends a piece",
                 pushText(R"(x{"server":{)") + pushText(R"("players":56})"), 56},
        PageCase{"colon and brace across a 64-byte block",
                 pushText(std::string(53, 'a') + R"("server":{"players":57})"), 57},
        PageCase{"backslash run across a 64-byte block",
                 pushText(std::string(100, '\\') + R"("server":{"players":58})"), 58},
        PageCase{"odd backslash run ending a block",
                 push(std::string("\"").append(63, 'a').append(R"(\"server\":{\"players\":59}")")),
                 59},
        PageCase{"anchor only in a script that is not closed",
                 R"(self.__next_f.push([1,"{\"server\":{\"players\":1}})", -1},
        PageCase{"object cut short in its last piece",
                 pushText(R"({"server":{"players":4,)") + pushText(R"("rank":)"), -1},
        PageCase{
            "bad value after an undecodable piece",
            pushText(R"({"server":{"players":4,)") + push(R"("\q")") + pushText(R"("rank":x})"),
            -1}),
    testing::CaseName{});

// Pages pieced together from fragments that sit on the edges the fast
// reading depends on: escapes, anchors whole and in parts, bytes the engine
// refuses, scripts left open.
TEST(LazyServerPageRandom, AgreesWithTheJoinedReading) {
  // These are raw literal text, not yet decoded. The single backslash and the run of 63 escape
  // whatever fragment lands after them, and a bare quote closes the literal early. The run of 70
  // x's moves what follows across a 64-byte boundary.
  const std::vector<std::string> fragments = {"a",
                                              "s",
                                              "server",
                                              R"(\")",
                                              R"(\\)",
                                              R"(\)",
                                              R"(")",
                                              ":",
                                              "{",
                                              "}",
                                              R"(\":{)",
                                              R"(\"server\":{)",
                                              R"(\u0022)",
                                              R"(\u00e9)",
                                              R"(\ud83d\ude00)",
                                              R"(\ud800)",
                                              R"(\x)",
                                              R"(\n)",
                                              "\n",
                                              "\t",
                                              "\xC3\xA9",
                                              "\x80",
                                              "\xE0\x80\x80",
                                              "])",
                                              R"("]))",
                                              R"(\"]))",
                                              R"(\"players\":7)",
                                              ",",
                                              "1",
                                              std::string(70, 'x'),
                                              std::string(63, '\\')};
  // Its players is 9 while the loose fragment says 7, so the two can be told apart in a failure.
  const std::string object = R"({"server":{"players":9,"rank":2,"resources":["r"]}})";
  // The seed is fixed, so a failing page comes back on the next run. The output of
  // uniform_int_distribution is left to the library, so another standard library may build
  // different pages.
  std::mt19937 rng(20261216);
  // Gives 0 to n - 1. n must be at least 1, because n - 1 would wrap for zero.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 4000; ++round) {
    std::string page;
    size_t at = 0;  // the object is laid out in pieces among the others
    // Runs until the object is laid out in full, then goes on with a chance of two in three per
    // pass, so that text also follows the object.
    while (at < object.size() || pick(3) != 0) {
      switch (pick(5)) {
        case 0:
        case 1: {
          std::string literal;
          for (size_t n = 1 + pick(6); n > 0; --n) literal += fragments[pick(fragments.size())];
          // One literal in six is left open, so that later scripts begin inside a broken one.
          page += "self.__next_f.push([1,\"" + literal + (pick(6) == 0 ? "" : "\"])");
          break;
        }
        case 2:
          page += fragments[pick(fragments.size())];
          break;
        default:
          if (at < object.size()) {
            // Takes 1 to 12 characters, so the ten-character anchor is often cut. At the end
            // substr() shortens the piece and at may pass the object's size, which the loop
            // condition allows for.
            const size_t n = 1 + pick(12);
            std::string literal = nlohmann::json(object.substr(at, n)).dump();
            if (pick(3) == 0) {  // its quotes as \u escapes
              // The object has no backslashes of its own, so each \" found here is an escaped
              // quote. Its two characters become six, and the search resumes at q + 6, just past
              // the replacement.
              for (size_t q = literal.find("\\\""); q != std::string::npos;
                   q = literal.find("\\\"", q + 6))
                literal.replace(q, 2, "\\u0022");
            }
            page += push(literal);
            at += n;
          }
      }
    }
    SCOPED_TRACE(page);
    expectSameReading(page);
    // Stops at the first page that fails, so the log holds one page and not thousands.
    if (::testing::Test::HasFailure()) break;
  }
}

// A page shaped like the site's: megabytes of component data full of escaped
// JSON, some of it with \u escapes and text beyond ASCII, around an object
// split across several pieces.
TEST(LazyServerPageRealistic, AgreesWithTheJoinedReading) {
  nlohmann::json server = {{"players", 187}, {"avgPlayers", 120}, {"rank", 42}};
  // Must be a reference: the loop below fills the array inside server, and a copy would leave that
  // one empty.
  auto& counts = server["playerCounts"] = nlohmann::json::array();
  for (int i = 0; i < 300; ++i)
    counts.push_back({{"playerCount", i}, {"timestmap", "2026-12-16T10:00:00Z"}});
  // Two plain strings in braces make an array here. nlohmann::json builds an object only when each
  // element is itself a pair that starts with a string.
  server["resources"] = {"dalvo_phone", "dalvo_radial"};
  const std::string object = "1:[\"$\",\"div\",{\"server\":" + server.dump() + "}]\n";
  std::string filler;
  for (int i = 0; i < 40; ++i)
    filler += R"({"id":)" + std::to_string(i) +
              R"(,"className":"card \"x\"","children":["a\\b",{"k":"v"}],"t":"Ó"},)";
  std::string page = "<!DOCTYPE html><html><body>\n";
  for (int i = 0; i < 400; ++i) {
    std::string literal = nlohmann::json("2:I[" + std::to_string(i) + "," + filler + "]\n").dump();
    if (i % 7 == 0) literal.replace(literal.find("\\\""), 2, "\\u0022");
    page += push(literal);
    // Puts the object after the filler piece numbered 250, with filler on both sides of it.
    if (i == 250) page += splitInto(object, 6);
  }
  page += "</body></html>";
  auto doc = parseServerPage(page);
  ASSERT_TRUE(doc) << doc.error();
  // All 300 entries must be there, which shows that the object was read across its pieces and not
  // only up to the first cut.
  EXPECT_EQ(doc->playerCounts.size(), 300u);
  expectSameReading(page);
}

}  // namespace
}  // namespace dalvo
