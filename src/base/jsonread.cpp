#include "base/jsonread.h"

#include <limits>

#include "base/textutil.h"

namespace dalvo::json {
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

bool beginObject(const Json& j) {
  if (j.is_null()) return false;
  if (!j.is_object()) throw DecodeError("expected an object");
  return true;
}

std::string dump(const nlohmann::ordered_json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace dalvo::json
