// Strict, case-insensitive JSON decoding into plain records. Key names match
// without regard to letter case (an exact match wins); unknown keys are
// ignored; null leaves the target as it was; a value of the wrong type for a
// known key throws DecodeError, which decode() turns into an error value.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dalvo::json {

using Json = nlohmann::json;

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The member of obj named key, exact match first, else ignoring case; null
// when absent or when obj is not an object.
const Json* field(const Json& obj, std::string_view key);

void read(const Json& j, std::string& out);
void read(const Json& j, bool& out);
void read(const Json& j, int& out);
void read(const Json& j, long long& out);

template <class T>
void read(const Json& j, std::optional<T>& out) {
  if (j.is_null()) return;
  T v{};
  read(j, v);
  out = std::move(v);
}

template <class T>
void read(const Json& j, std::vector<T>& out) {
  if (j.is_null()) return;
  if (!j.is_array()) throw DecodeError("expected an array");
  std::vector<T> items;
  items.reserve(j.size());
  for (const Json& e : j) {
    T v{};
    read(e, v);
    items.push_back(std::move(v));
  }
  out = std::move(items);
}

template <class T>
void readField(const Json& obj, std::string_view key, T& out) {
  if (const Json* v = field(obj, key)) read(*v, out);
}

// REQUIRES: j is an object or null. Throws DecodeError otherwise, also for
// the stand-in of an unreadable value (see neutraliseUnreadable).
bool beginObject(const Json& j);

// Throws DecodeError, as beginObject does for an object holding it, when key
// is the member name of the stand-in for an unreadable value. For readers
// that see an object's members one at a time.
void checkMemberName(std::string_view key);

// Documents from outside may carry, under members nobody reads, values the
// JSON parser refuses although the document is well formed: a number too
// large for a double (1e400, a 400-digit integer), a string with invalid
// UTF-8 or an unpaired surrogate escape (\ud800). This returns the text with
// each such value replaced by a stand-in object that every reader here
// refuses (a string, number, list or record reader alike), and each such
// member name replaced by a name no reader asks for. So such a value is
// harmless where it is not read and still an error where it is. Syntax
// errors are left for the parser to report.
std::string neutraliseUnreadable(std::string_view text);

// Parses text and decodes it into out; any syntax error, and any type error
// or unreadable value in a member that is read, is an error.
template <class T>
Status decode(std::string_view text, T& out) {
  try {
    Json j = Json::parse(neutraliseUnreadable(text));
    read(j, out);
    return Status::OK();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Text form of a value, never throwing on invalid UTF-8 (replaced by U+FFFD).
std::string dump(const nlohmann::ordered_json& j, int indent = -1);

}  // namespace dalvo::json
