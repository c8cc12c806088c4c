#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "platform/utf16_win.h"
#include "support/fivem_tree.h"

namespace dalvo::testing {

struct HeldStorage::Holder {
  HANDLE lock = INVALID_HANDLE_VALUE;
  ~Holder() {
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);  // the lock goes with it
  }
};

HeldStorage::HeldStorage(const std::string& leveldbDir) : holder_(std::make_unique<Holder>()) {
  const std::filesystem::path file =
      std::filesystem::path(platform::win::widen(leveldbDir)) / L"LOCK";
  holder_->lock = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (holder_->lock == INVALID_HANDLE_VALUE || !LockFile(holder_->lock, 0, 0, MAXDWORD, MAXDWORD))
    throw std::runtime_error("hold " + leveldbDir + ": " + platform::win::lastErrorText());
}

HeldStorage::~HeldStorage() = default;

}  // namespace dalvo::testing
