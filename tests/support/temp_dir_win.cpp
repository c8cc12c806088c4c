#include <stdexcept>

#include "support/temp_dir.h"

namespace dalvo::testing {

std::vector<std::pair<std::string, std::optional<std::string>>> tempFolderEnv(
    const std::string& folder) {
  // GetTempPathW reads TMP first, then TEMP.
  return {{"TMP", folder}, {"TEMP", folder}};
}

bool FileSizeLimit::available() { return false; }

FileSizeLimit::FileSizeLimit(unsigned long) {
  throw std::logic_error("Windows has no per-process file size limit");
}

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace dalvo::testing
