// The plain decode the statistics-page readers are compared with: the whole
// server object parsed by nlohmann::json, then read(json, ServerDoc).
#pragma once

#include <istream>
#include <nlohmann/json.hpp>

#include "gates/server_doc.h"

namespace dalvo {

inline Result<ServerDoc> decodeWhole(std::istream& in) {
  ServerDoc doc;
  try {
    nlohmann::json j;
    in >> j;
    read(j, doc);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return doc;
}

}  // namespace dalvo
