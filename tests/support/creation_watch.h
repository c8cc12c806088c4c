// Calls back, on a thread of its own, for each entry made directly in a
// folder, or renamed into it, while the watch lives (inotify): lets a test act at the moment the
// code under test makes a file, e.g. to look at a short-lived folder or to
// race it the way another program could.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace dalvo::testing {

class CreationWatch {
 public:
  // onCreate gets the new entry's name; it runs on the watch's thread, one
  // call at a time. Throws when the folder cannot be watched.
  CreationWatch(const std::filesystem::path& folder,
                std::function<void(const std::string& name)> onCreate);
  ~CreationWatch();  // stops and joins; no call runs after it returns
  CreationWatch(const CreationWatch&) = delete;
  CreationWatch& operator=(const CreationWatch&) = delete;

 private:
  void run();

  int inotify_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::function<void(const std::string&)> onCreate_;
  std::thread thread_;
};

}  // namespace dalvo::testing
