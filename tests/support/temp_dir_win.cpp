#include <stdexcept>

#include "support/temp_dir.h"

namespace dalvo::testing {

bool FileSizeLimit::available() { return false; }

FileSizeLimit::FileSizeLimit(unsigned long) {
  throw std::logic_error("Windows has no per-process file size limit");
}

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace dalvo::testing
