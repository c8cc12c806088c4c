#include "base/jsonread.h"

#include <limits>

#include "base/textutil.h"
#include "base/utf8.h"

namespace dalvo::json {

namespace {
constexpr size_t npos = std::string_view::npos;
}  // namespace

const Json* field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (text::equalFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

void read(const Json& j, std::string& out) {
  if (j.is_null()) return;
  if (!j.is_string()) throw DecodeError("expected a string");
  out = j.get_ref<const std::string&>();
}

void read(const Json& j, bool& out) {
  if (j.is_null()) return;
  if (!j.is_boolean()) throw DecodeError("expected a boolean");
  out = j.get<bool>();
}

void read(const Json& j, long long& out) {
  if (j.is_null()) return;
  if (j.is_number_integer()) {
    if (j.is_number_unsigned() &&
        j.get<unsigned long long>() >
            static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      throw DecodeError("number out of range");
    out = j.get<long long>();
    return;
  }
  throw DecodeError("expected an integer");
}

void read(const Json& j, int& out) {
  long long v = out;
  read(j, v);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw DecodeError("number out of range");
  out = static_cast<int>(v);
}

namespace {

// The member name of the stand-in object: no document can spell it by
// accident, and no reader asks for it.
const std::string kUnreadableKey("\0unreadable", 11);
constexpr std::string_view kUnreadableValue = R"({"\u0000unreadable":null})";

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of the four hex digits at text[at], or -1.
int hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int v = 0;
  for (size_t k = at; k < at + 4; ++k) {
    if (!isHex(text[k])) return -1;
    v = v * 16 + (text[k] <= '9' ? text[k] - '0' : (text[k] | 0x20) - 'a' + 10);
  }
  return v;
}

// The string literal opening at text[at]: the index after its closing quote
// (npos when it never closes), and whether its content is unreadable.
// Syntax errors (a bad escape, a raw control character) do not count as
// unreadable: the parser reports those.
size_t scanString(std::string_view text, size_t at, bool& unreadable) {
  unreadable = false;
  size_t i = at + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') return i + 1;
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::string_view::npos;
      if (text[i + 1] != 'u') {
        i += 2;
        continue;
      }
      const int unit = hex4(text, i + 2);
      if (unit < 0) {
        i += 2;
        continue;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const bool paired = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                            hex4(text, i + 8) >= 0xDC00 && hex4(text, i + 8) <= 0xDFFF;
        if (!paired) unreadable = true;
        i += paired ? 12 : 6;
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) unreadable = true;
      i += 6;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      ++i;
      continue;
    }
    const size_t len = utf8::decode(text, i).length;
    if (len == 0) {
      unreadable = true;
      ++i;
    } else {
      i += len;
    }
  }
  return std::string_view::npos;
}

// A number in JSON's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberSyntax(std::string_view t) {
  size_t i = 0;
  const auto digits = [&] {
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

}  // namespace

std::string neutraliseUnreadable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int renamed = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      bool unreadable = false;
      const size_t end = scanString(text, i, unreadable);
      if (end == std::string_view::npos) {  // never closes: the parser's error
        out.append(text.substr(i));
        break;
      }
      if (!unreadable) {
        out.append(text.substr(i, end - i));
      } else {
        size_t next = end;
        while (next < text.size() && std::string_view(" \t\r\n").find(text[next]) != npos) ++next;
        if (next < text.size() && text[next] == ':') {
          out += "\"\\u0000unreadable-" + std::to_string(++renamed) + "\"";
        } else {
          out += kUnreadableValue;
        }
      }
      i = end;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i;
      while (end < text.size() && std::string_view("+-.eE0123456789").find(text[end]) != npos)
        ++end;
      const std::string_view token = text.substr(i, end - i);
      // Well formed, yet refused by the parser: out of a double's range.
      if (isNumberSyntax(token) && Json::parse(token, nullptr, false).is_discarded()) {
        out += kUnreadableValue;
      } else {
        out.append(token);
      }
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

void checkMemberName(std::string_view key) {
  if (key == kUnreadableKey) throw DecodeError("unreadable value");
}

bool beginObject(const Json& j) {
  if (j.is_null()) return false;
  if (!j.is_object()) throw DecodeError("expected an object");
  if (j.contains(kUnreadableKey)) checkMemberName(kUnreadableKey);
  return true;
}

std::string dump(const nlohmann::ordered_json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace dalvo::json
