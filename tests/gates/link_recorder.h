// Connect's fivem:// links, opened the system's own way, end in the
// record_args program, which appends each to a file: on Linux it is an
// "xdg-open" first on PATH (connect_linux_test.cpp), on Windows the handler
// of the fivem: scheme registered for this user (connect_win_test.cpp).
// Everything is put back when it goes.
#pragma once

#include <filesystem>
#include <memory>

namespace dalvo::testing {

class LinkRecorder {
 public:
  enum class Handler { kRecords, kCannotStart };
  // Scratch files go in dir; each link becomes a line of dir/opened.txt.
  LinkRecorder(const std::filesystem::path& dir, Handler handler = Handler::kRecords);
  ~LinkRecorder();
  LinkRecorder(const LinkRecorder&) = delete;
  LinkRecorder& operator=(const LinkRecorder&) = delete;

  std::filesystem::path record() const { return dir_ / "opened.txt"; }

 private:
  struct Installed;
  std::filesystem::path dir_;
  std::unique_ptr<Installed> installed_;
};

}  // namespace dalvo::testing
