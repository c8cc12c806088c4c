// The registry of operations the page may call. Each operation is added once
// by name with a typed function; its adaptor decodes the JSON argument array
// into the parameters (strictly: count and types must match) and encodes the
// result record under its JSON keys. Thread-safe for calls once built.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/jsonread.h"
#include "base/result.h"

namespace dalvo {

class Bridge {
 public:
  enum class Outcome {
    kOk,        // value is the result
    kFailed,    // the operation returned an error; value is its text
    kNotFound,  // no operation of that name
    kBadArgs,   // arguments missing, extra or of the wrong type
  };
  struct Answer {
    Outcome outcome;
    nlohmann::ordered_json value;
  };

  template <class R, class... Args>
  void add(const std::string& name, std::function<R(Args...)> fn) {
    ops_[name] = [fn = std::move(fn)](const json::Json& args) -> Answer {
      if (!args.is_array() || args.size() != sizeof...(Args))
        return {Outcome::kBadArgs, "expected " + std::to_string(sizeof...(Args)) + " arguments"};
      std::tuple<std::decay_t<Args>...> decoded;
      try {
        decodeArgs(args, decoded, std::index_sequence_for<Args...>{});
      } catch (const std::exception& e) {
        return {Outcome::kBadArgs, std::string("bad argument: ") + e.what()};
      }
      if constexpr (std::is_void_v<R>) {
        std::apply(fn, decoded);
        return {Outcome::kOk, nullptr};
      } else {
        return encode(std::apply(fn, std::move(decoded)));
      }
    };
  }

  // Adds a member function of an object that outlives the bridge.
  template <class C, class R, class... Args>
  void add(const std::string& name, C& obj, R (C::*method)(Args...)) {
    add(name, std::function<R(Args...)>([&obj, method](Args... a) -> R {
          return (obj.*method)(std::forward<Args>(a)...);
        }));
  }

  Answer call(const std::string& name, const json::Json& args) const;
  std::vector<std::string> names() const;
  bool has(const std::string& name) const { return ops_.count(name) != 0; }

 private:
  template <class Tuple, size_t... I>
  static void decodeArgs(const json::Json& args, Tuple& out, std::index_sequence<I...>) {
    using json::read;
    // A call passes every argument; null stands for none and is refused.
    ((args[I].is_null() ? throw json::DecodeError("argument " + std::to_string(I + 1) + " is null")
                        : read(args[I], std::get<I>(out))),
     ...);
  }

  template <class T>
  static Answer encode(Result<T> r) {
    if (!r.ok()) return {Outcome::kFailed, r.error()};
    return {Outcome::kOk, nlohmann::ordered_json(std::move(r).value())};
  }
  static Answer encode(const Status& s) {
    if (!s.ok()) return {Outcome::kFailed, s.error()};
    return {Outcome::kOk, nullptr};
  }
  template <class T>
  static Answer encode(const T& v) {
    return {Outcome::kOk, nlohmann::ordered_json(v)};
  }

  std::map<std::string, std::function<Answer(const json::Json&)>> ops_;
};

}  // namespace dalvo
