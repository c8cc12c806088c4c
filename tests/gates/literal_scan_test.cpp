// The scan of a page's string literals comes in one build for processors
// with AVX2 and one without; the page tests run only the one this processor
// takes. Both must find the same on text made of what the scan looks for:
// quotes, runs of backslashes and escapes across its 64-byte blocks, raw
// control and non-ASCII bytes, and the escaped anchor whole and cut.
#include "gates/literal_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace dalvo {
namespace {

std::string describe(const LiteralScan& s) {
  return "close " + std::to_string(s.close) + " control " + std::to_string(s.control) +
         " nonAscii " + std::to_string(s.nonAscii) + " badEscape " + std::to_string(s.badEscape) +
         " unicodeEscape " + std::to_string(s.unicodeEscape) + " rawAnchor " +
         std::to_string(s.rawAnchor);
}

TEST(LiteralScanBuilds, AgreeOnEveryStart) {
  const std::vector<std::string> fragments = {"a",
                                              "\"",
                                              "\\",
                                              "\\\\",
                                              "\\\"",
                                              "\\u00e9",
                                              "\\n",
                                              "\\x",
                                              "\t",
                                              "\x1f",
                                              " ",
                                              "\x7f",
                                              "\xC3\xA9",
                                              ":",
                                              "{",
                                              ":{",
                                              std::string(kEscapedServerAnchor),
                                              R"(\"server\")",
                                              std::string(61, 'b'),
                                              std::string(63, '\\')};
  std::mt19937 rng(20261216);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 300; ++round) {
    std::string page = "x";
    for (size_t n = 1 + pick(40); n > 0; --n) page += fragments[pick(fragments.size())];
    for (size_t from = 1; from <= page.size(); ++from) {
      ASSERT_EQ(describe(scanLiteral(page, from)), describe(scanLiteralPortable(page, from)))
          << "from " << from << " in " << page;
    }
  }
}

}  // namespace
}  // namespace dalvo
