#include "support/fake_opener.h"

#include <sstream>

namespace dalvo::testing {
namespace {

std::vector<std::string> linesOf(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  std::istringstream in(readFile(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::string> FakeOpener::opened() const {
  waitForHandlers();
  return linesOf(dir_ / "opened.txt");
}

std::vector<std::string> FakeOpener::workDirs() const {
  waitForHandlers();
  return linesOf(dir_ / "cwd.txt");
}

}  // namespace dalvo::testing
