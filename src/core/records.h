// Result records shared by many operations, and the one rule for answering
// a locked operation: fillLocked(record, message) puts the lock message where
// the record's type says it goes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"

namespace dalvo {

// The result of every operation that changes something; msg is a sentence
// ready to show, on success too.
struct SettingsResult {
  bool ok = false;
  std::string msg;
};

inline SettingsResult okResult(std::string msg) { return {true, std::move(msg)}; }
inline SettingsResult failResult(std::string msg) { return {false, std::move(msg)}; }

void to_json(nlohmann::ordered_json& j, const SettingsResult& r);

inline void fillLocked(SettingsResult& r, const std::string& msg) { r = {false, msg}; }

// The answer of a locked operation whose result type is R: records through
// their fillLocked overload, error-returning operations with the message as
// the error.
template <class R>
struct Locked {
  static R answer(const std::string& msg) {
    R r{};
    fillLocked(r, msg);
    return r;
  }
};
template <class T>
struct Locked<Result<T>> {
  static Result<T> answer(const std::string& msg) { return fail(msg); }
};
template <>
struct Locked<Status> {
  static Status answer(const std::string& msg) { return fail(msg); }
};

template <class R>
R lockedAnswer(const std::string& msg) {
  return Locked<R>::answer(msg);
}

}  // namespace dalvo
