// A fresh folder under the temporary folder, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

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

void writeFile(const std::filesystem::path& p, std::string_view bytes);
std::string readFile(const std::filesystem::path& p);

}  // namespace dalvo::testing
