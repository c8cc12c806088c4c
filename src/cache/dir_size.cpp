#include "cache/dir_size.h"

#include <filesystem>

namespace dalvo::cache {

namespace fs = std::filesystem;

std::int64_t dirSize(const std::string& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  std::int64_t total = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    const fs::directory_entry& e = *it;
    std::error_code typeEc;
    const fs::file_status st = e.symlink_status(typeEc);
    if (typeEc || fs::is_directory(st)) continue;
    if (fs::is_symlink(st)) {
      // A link's own size is the length of the path it holds.
      std::error_code linkEc;
      total += static_cast<std::int64_t>(fs::read_symlink(e.path(), linkEc).native().size());
      continue;
    }
    std::error_code sizeEc;
    const auto n = e.file_size(sizeEc);
    if (!sizeEc) total += static_cast<std::int64_t>(n);
  }
  return total;
}

}  // namespace dalvo::cache
