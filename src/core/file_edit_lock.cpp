#include "core/file_edit_lock.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

namespace dalvo {
namespace {

// The registry of files being edited: a key is present while a guard holds it.
// Waiters sleep on one condition variable; edits are few and short, so a
// wake-up of every waiter on each release costs nothing worth a finer scheme.
std::mutex g_mu;
std::condition_variable g_released;
std::set<std::string>& held() {
  static std::set<std::string> files;
  return files;
}

std::string keyOf(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) abs = path;
  return abs.lexically_normal().string();
}

}  // namespace

struct FileEditLock::Held {
  std::string key;
};

void FileEditLock::Release::operator()(Held* h) const {
  {
    std::lock_guard lock(g_mu);
    held().erase(h->key);
  }
  g_released.notify_all();
  delete h;
}

FileEditLock lockFileForEdit(const std::string& path) {
  std::string key = keyOf(path);
  std::unique_lock lock(g_mu);
  g_released.wait(lock, [&] { return !held().contains(key); });
  held().insert(key);
  FileEditLock guard;
  guard.held_.reset(new FileEditLock::Held{std::move(key)});
  return guard;
}

}  // namespace dalvo
