// The page's files, compiled into the executable.
#pragma once

#include <string_view>

namespace dalvo {

struct Asset {
  std::string_view path;  // "index.html", "js/core.js"
  std::string_view bytes;
  std::string_view mime;
};

// The embedded file at path (no leading '/'), or null.
const Asset* findAsset(std::string_view path);

}  // namespace dalvo
