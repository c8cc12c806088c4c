// A fresh folder for one Windows test in the user's temporary folder,
// removed with everything in it when the test ends.
#pragma once

#include <windows.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "platform/utf16_win.h"

namespace dalvo::testing {

class ScratchDir {
 public:
  ScratchDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("dalvo-win-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    // A child that just ended may hold its files for a moment.
    std::error_code ec;
    for (int i = 0; i < 50; ++i) {
      std::filesystem::remove_all(path_, ec);
      if (!std::filesystem::exists(path_, ec)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of sub below the folder, as UTF-8.
  std::string operator/(const std::string& sub) const {
    return platform::win::narrow((path_ / platform::win::widen(sub)).wstring());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace dalvo::testing
