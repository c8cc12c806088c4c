// A fresh folder under the temporary folder, removed with everything in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dalvo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& sub) const { return path_ / sub; }

 private:
  std::filesystem::path path_;
};

// Names in folder that look like a temporary file of a rewrite (".tmp" in
// the name), sorted; empty when every rewrite cleaned up after itself.
std::vector<std::string> tempLeftovers(const std::filesystem::path& folder);

// The environment that points this process's temporary folder (where the
// launcher's code makes its temporary files) at folder, for a ScopedEnv:
// TMPDIR on Linux, TMP and TEMP on Windows.
std::vector<std::pair<std::string, std::optional<std::string>>> tempFolderEnv(
    const std::string& folder);

// Linux only. While alive, this process cannot write past limit bytes into any file (the
// write fails with EFBIG instead of raising SIGXFSZ): makes a write fail
// halfway even for root.
class FileSizeLimit {
 public:
  // False where the system has no such limit (Windows): the constructor
  // then throws, and the tests that need it skip.
  static bool available();
  explicit FileSizeLimit(unsigned long limit);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long savedCur_ = 0, savedMax_ = 0;
  void (*savedHandler_)(int) = nullptr;
};

void writeFile(const std::filesystem::path& p, std::string_view bytes);
std::string readFile(const std::filesystem::path& p);
// The size of the file at p; fallback when there is none.
std::uintmax_t fileSizeOr(const std::filesystem::path& p, std::uintmax_t fallback);

}  // namespace dalvo::testing
