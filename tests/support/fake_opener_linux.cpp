#include "support/fake_opener.h"

#include <cstdlib>
#include <sstream>

namespace dalvo::testing {

FakeOpener::FakeOpener(int exitStatus, int sleepMs) {
  std::filesystem::create_directories(dir_ / "bin");
  std::filesystem::create_symlink(std::filesystem::path(DALVO_PROGRAMS_DIR) / "record_args",
                                  dir_ / "bin" / "xdg-open");
  const char* path = std::getenv("PATH");
  env_ =
      std::make_unique<ScopedEnv>(std::vector<std::pair<std::string, std::optional<std::string>>>{
          {"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
          {"DALVO_RECORD_FILE", (dir_ / "opened.txt").string()},
          {"DALVO_RECORD_CWD_FILE", (dir_ / "cwd.txt").string()},
          {"DALVO_RECORD_EXIT", std::to_string(exitStatus)},
          {"DALVO_RECORD_SLEEP_MS", std::to_string(sleepMs)}});
}

FakeOpener::~FakeOpener() = default;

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

std::vector<std::string> FakeOpener::opened() const { return linesOf(dir_ / "opened.txt"); }

std::vector<std::string> FakeOpener::workDirs() const { return linesOf(dir_ / "cwd.txt"); }

}  // namespace dalvo::testing
