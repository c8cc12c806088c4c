// Names for the cases of a parameterised test: the case's own name with
// everything but letters and digits turned into '_'.
#pragma once

#include <cctype>
#include <string>

namespace dalvo::testing {

struct CaseName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    std::string n = info.param.name;
    for (char& ch : n) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
  }
};

}  // namespace dalvo::testing
