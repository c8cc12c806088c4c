/*
 * Calls bridge operations by name with JSON arguments and checks both the outcome and the encoded
 * answer. Each operation is added as a typed std::function, whose signature sets the number and
 * types of arguments that call() accepts. Arguments that do not fit give kBadArgs, while an
 * operation that returns an error or throws gives kFailed with its text as the value.
 */
#include "core/bridge.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/config.h"
#include "core/records.h"

namespace dalvo {
namespace {

using Outcome = Bridge::Outcome;
using json::Json;

Bridge sampleBridge() {
  Bridge b;
  // Spelling out std::function states the parameter and result types, which a template cannot
  // deduce from a bare lambda.
  b.add("Echo", std::function<SettingsResult(const std::string&, int, bool)>(
                    [](const std::string& s, int n, bool flag) {
                      return SettingsResult{flag, s + ":" + std::to_string(n)};
                    }));
  b.add("Pick", std::function<Result<std::string>(bool)>([](bool ok) -> Result<std::string> {
          if (ok) return std::string("C:/FiveM");
          return fail("dibatalkan");
        }));
  b.add("Nothing", std::function<void()>([] {}));
  b.add("Binds", std::function<size_t(const std::vector<Keybind>&)>(
                     [](const std::vector<Keybind>& k) { return k.size(); }));
  // The exception must not leave call(); its what() text becomes the answer's value.
  b.add("Throws", std::function<Status()>([]() -> Status { throw std::runtime_error("rusak"); }));
  return b;
}

// Nothing is converted to make an argument fit: 2.5 is not cut to 2, 1 is not true, and "2" is not
// a number. Record keys are looser, as MAPPER is accepted for mapper.
TEST(Bridge, DecodesArgumentsStrictlyAndEncodesResults) {
  const Bridge b = sampleBridge();
  struct Case {
    const char* op;
    const char* args;
    Outcome outcome;
    // nullptr where only the outcome is compared. The text also fixes key order: ok comes before
    // msg, which is not alphabetical.
    const char* value;  // JSON text of the answer's value
  } cases[] = {
      {"Echo", R"(["a", 2, true])", Outcome::kOk, R"({"ok":true,"msg":"a:2"})"},
      {"Echo", R"([null, 2, false])", Outcome::kBadArgs, nullptr},
      {"Echo", R"(["a", 2])", Outcome::kBadArgs, nullptr},
      {"Echo", R"(["a", 2, true, 4])", Outcome::kBadArgs, nullptr},
      {"Echo", R"(["a", "2", true])", Outcome::kBadArgs, nullptr},
      {"Echo", R"(["a", 2.5, true])", Outcome::kBadArgs, nullptr},
      {"Echo", R"(["a", 2, 1])", Outcome::kBadArgs, nullptr},
      {"Echo", R"({"0":"a"})", Outcome::kBadArgs, nullptr},
      {"Pick", "[true]", Outcome::kOk, R"("C:/FiveM")"},
      {"Pick", "[false]", Outcome::kFailed, R"("dibatalkan")"},
      {"Nothing", "[]", Outcome::kOk, "null"},
      {"Binds", R"([[{"MAPPER":"keyboard","key":"F5","command":"e"}]])", Outcome::kOk, "1"},
      {"Binds", R"([[{"mapper":1}]])", Outcome::kBadArgs, nullptr},
      {"Throws", "[]", Outcome::kFailed, R"("rusak")"},
      {"Missing", "[]", Outcome::kNotFound, nullptr},
  };
  for (const auto& c : cases) {
    Bridge::Answer a = b.call(c.op, Json::parse(c.args));
    EXPECT_EQ(a.outcome, c.outcome) << c.op << " " << c.args;
    if (c.value) {
      EXPECT_EQ(a.value.dump(), c.value) << c.op << " " << c.args;
    }
  }
}

}  // namespace
}  // namespace dalvo
