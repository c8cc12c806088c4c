// Reading the server object from the parser's events must give what parsing
// it whole and decoding it with read(const json&, ServerDoc&) gives: the same
// record, or the same error text. These cases compare the two on objects
// built around the decoders' rules: names matched ignoring case with the
// exact one first, repeated names, wrong types at every level, the stand-in
// name of an unreadable value, and syntax errors after a refused member.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "gates/server_doc.h"
#include "gates/whole_decode.h"
#include "support/case_name.h"

namespace dalvo {
namespace {

// Turns an outcome into one string, so a single comparison covers both the success or failure and
// every field. On failure the record is left out, so whatever was filled in before the error does
// not matter.
std::string describe(const Status& s, const ServerDoc& doc) {
  if (!s) return "error: " + s.error();
  nlohmann::json counts = nlohmann::json::array();
  for (const auto& c : doc.playerCounts) counts.push_back({c.playerCount, c.timestmap});
  return nlohmann::json{{"players", doc.players},    {"avg", doc.avgPlayers},
                        {"max", doc.maxPlayers},     {"min", doc.minPlayers},
                        {"rank", doc.rank},          {"counts", counts},
                        {"resources", doc.resources}}
      .dump();
}

// The text handed over in pieces of `size` characters, with empty ones
// between them.
std::string readByEvents(const std::string& text, size_t size = 7) {
  // The first piece goes straight to the reader and next supplies the rest. With 20 characters and
  // size 7 the reader gets 7, then an empty piece, 7, an empty piece, 6, and then false.
  size_t at = std::min(size, text.size());
  bool empty = false;
  auto next = [&](std::string& piece) {
    piece.clear();
    // Only false means the end. This test comes before the toggle, so no empty piece follows the
    // last one.
    if (at >= text.size()) return false;
    // An empty piece with true must make the reader ask again, not take it for the end of the
    // text.
    if ((empty = !empty)) return true;
    piece = text.substr(at, size);
    at += size;
    return true;
  };
  ServerDoc doc;
  const Status s = readServerObject(std::string_view(text).substr(0, at), next, doc);
  return describe(s, doc);
}

std::string readWhole(const std::string& text) {
  std::istringstream in(text);
  const auto doc = decodeWhole(in);
  // The error is wrapped in a Status so that both ways go through the same describe and their
  // texts can be compared in full.
  return doc ? describe(Status::OK(), *doc) : describe(fail(doc.error()), ServerDoc{});
}

struct ObjectCase {
  std::string name;
  std::string text;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ObjectCase.
// Failures then show the row's name instead of its raw bytes.
void PrintTo(const ObjectCase& c, std::ostream* os) { *os << c.name; }

class ServerObjectEvents : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(ServerObjectEvents, ReadsAsTheWholeObjectDecodes) {
  const std::string& text = GetParam().text;
  // Size 1 splits every name, number and escape; the full size hands over everything at once, and
  // next then returns false on its first call.
  for (size_t size : {size_t{1}, size_t{7}, text.size()})
    EXPECT_EQ(readByEvents(text, size), readWhole(text)) << "pieces of " << size;
}

// Rows hold no expected result: readWhole provides it. In the byte order row, PLAYERS sorts before
// Players and pLayers, so 2 is the value to take. In the syntax error row, a whole parse fails
// before any member is decoded, so the event reader may not stop at the refused "x" but has to
// read on and report the syntax error.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerObjectEvents,
    ::testing::Values(
        ObjectCase{"all members",
                   R"({"players":61,"avgPlayers":30,"maxPlayers":90,"minPlayers":4,"rank":17,)"
                   R"("playerCounts":[{"playerCount":10,"timestmap":"2026-12-16T10:00:00Z"},null],)"
                   R"("resources":["a",null,"b"],"other":{"players":[1]}} trailing)"},
        ObjectCase{"exact name before one in other case",
                   R"({"PLAYERS":1,"players":2,"Players":3,"RANK":"x","rank":5})"},
        ObjectCase{"first name in byte order when none is exact",
                   R"({"pLayers":1,"PLAYERS":2,"Players":3,"RESOURCES":["x"],"Resources":7})"},
        ObjectCase{"last of a repeated name",
                   R"({"players":"x","players":4,"playerCounts":5,"playerCounts":[]})"},
        ObjectCase{"refusal in the earlier member wins",
                   R"({"resources":[1],"players":1.5,"playerCounts":[{"playerCount":true}]})"},
        ObjectCase{"refusals inside items",
                   R"({"playerCounts":[{"timestmap":1,"PlayerCount":"n"},[],{"playerCount":1}]})"},
        ObjectCase{
            "numbers out of range",
            R"({"players":2147483648,"rank":-2147483649,"minPlayers":18446744073709551615})"},
        ObjectCase{"unreadable name in the object", R"({"players":1,"\u0000unreadable":null})"},
        ObjectCase{"unreadable name in an item",
                   R"({"playerCounts":[{"playerCount":1,"\u0000unreadable":0}],"rank":"x"})"},
        ObjectCase{"syntax error after a refused member", R"({"players":"x","rank":1,])"},
        ObjectCase{"number too large for a double", R"({"players":"x","other":1e400})"},
        ObjectCase{"cut short", R"({"players":1,"playerCounts":[{"playerCount":1)"}),
    testing::CaseName{});

// Random objects made of the names the decoders look up, in several
// spellings and repeated, holding values of every type, some cut short.
class RandomObject {
 public:
  // With a fixed seed a run can be repeated, though the standard leaves the distribution's results
  // to each library, so another platform may see other objects.
  explicit RandomObject(uint32_t seed) : rng_(seed) {}

  std::string next() {
    std::string text = object(kServerNames, 0);
    // One object in eight is cut at a random length, from nothing at all up to its full size.
    if (pick(8) == 0) text.resize(pick(text.size() + 1));
    return text;
  }

 private:
  static inline const std::vector<std::string> kServerNames = {
      "players",      "Players",   "PLAYERS",   "avgPlayers",   "maxplayers",
      "minPlayers",   "rank",      "RANK",      "playerCounts", "PlayerCounts",
      "playercounts", "resources", "Resources", "other",        R"(\u0000unreadable)"};
  static inline const std::vector<std::string> kCountNames = {
      "playerCount", "PlayerCount", "playercount",        "timestmap",
      "TimeStmap",   "x",           R"(\u0000unreadable)"};

  // Gives 0 to n - 1. n must be at least 1, because n - 1 would wrap round for 0.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string object(const std::vector<std::string>& names, int depth) {
    std::string text = "{";
    // Makes 0 to 6 members. Names are drawn independently, so the same one can come up twice in an
    // object.
    for (size_t n = pick(7); n > 0; --n) {
      // The opening brace is one character, so a longer text already holds a member and needs a
      // comma.
      if (text.size() > 1) text += ",";
      const std::string& name = names[pick(names.size())];
      text += "\"" + name + "\":" + value(name, depth);
    }
    return text + "}";
  }

  std::string value(const std::string& name, int depth) {
    const bool counts = name == "playerCounts" || name == "PlayerCounts" || name == "playercounts";
    const bool resources = name == "resources" || name == "Resources";
    // Two times in three these names get a list, the shape their decoder expects; otherwise they
    // fall through to the same mix as other names, which brings in the wrong types.
    if (counts && pick(3) != 0) return list([&] { return item(depth); });
    if (resources && pick(3) != 0)
      return list([&] { return pick(6) == 0 ? nested(depth) : scalar(); });
    return pick(5) == 0 ? nested(depth) : scalar();
  }

  // Four items in six are objects with the names of a count; the others are a plain value or
  // something nested, which an item's decoder has to cope with too.
  std::string item(int depth) {
    switch (pick(6)) {
      case 0:
        return scalar();
      case 1:
        return nested(depth);
      default:
        return object(kCountNames, depth + 1);
    }
  }

  template <class Item>
  std::string list(Item item) {
    std::string text = "[";
    for (size_t n = pick(5); n > 0; --n) {
      if (text.size() > 1) text += ",";
      text += item();
    }
    return text + "]";
  }

  // Each object or list made here passes on a greater depth, and beyond 2 only a scalar is
  // returned. That is what ends the recursion.
  std::string nested(int depth) {
    if (depth > 2) return scalar();
    return pick(2) == 0 ? object(kServerNames, depth + 1)
                        : list([&] { return pick(2) ? scalar() : nested(depth + 1); });
  }

  std::string scalar() {
    // 1e400 must stay last, since the pick below leaves out the last entry 19 times in 20. It then
    // comes up about once in 320 scalars; new values belong before it.
    static const std::vector<std::string> scalars = {"0",
                                                     "7",
                                                     "-3",
                                                     "2147483647",
                                                     "2147483648",
                                                     "-2147483649",
                                                     "9223372036854775808",
                                                     "1.5",
                                                     "1e2",
                                                     "null",
                                                     "true",
                                                     "false",
                                                     R"("a")",
                                                     R"("2026-12-16T10:00:00Z")",
                                                     R"("")",
                                                     "1e400"};
    // The number too large for a double is a syntax error: kept rare.
    return scalars[pick(pick(20) == 0 ? scalars.size() : scalars.size() - 1)];
  }

  std::mt19937 rng_;
};

TEST(ServerObjectEventsRandom, ReadsAsTheWholeObjectDecodes) {
  RandomObject objects(20261216);
  for (int round = 0; round < 5000; ++round) {
    const std::string text = objects.next();
    // Piece sizes run from 1 to 9 with the rounds, so the cuts fall in different places. The first
    // difference stops the test and prints the object that caused it.
    ASSERT_EQ(readByEvents(text, 1 + round % 9), readWhole(text)) << text;
  }
}

}  // namespace
}  // namespace dalvo
