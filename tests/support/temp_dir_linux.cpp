#include <signal.h>
#include <sys/resource.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace dalvo::testing {

std::vector<std::pair<std::string, std::optional<std::string>>> tempFolderEnv(
    const std::string& folder) {
  return {{"TMPDIR", folder}};
}

bool FileSizeLimit::available() { return true; }

FileSizeLimit::FileSizeLimit(unsigned long limit) {
  savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit r{};
  ::getrlimit(RLIMIT_FSIZE, &r);
  savedCur_ = r.rlim_cur;
  savedMax_ = r.rlim_max;
  r.rlim_cur = limit;
  if (::setrlimit(RLIMIT_FSIZE, &r) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  rlimit r{savedCur_, savedMax_};
  ::setrlimit(RLIMIT_FSIZE, &r);
  ::signal(SIGXFSZ, savedHandler_);
}

}  // namespace dalvo::testing
