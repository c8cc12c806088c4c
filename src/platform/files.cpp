// What the file facilities do alike on every system; the rest is in
// files_linux.cpp and files_win.cpp.
#include "platform/files.h"

namespace dalvo::platform {

std::string tempNamePrefix(const std::string& path) { return path + ".tmp-"; }

StagedFile::StagedFile(std::string staging, std::unique_ptr<OutputFile> out)
    : staging_(std::move(staging)), out_(std::move(out)) {}

Status StagedFile::write(std::string_view bytes) {
  if (!out_) return fail("write " + staging_ + ": already finished");
  return out_->write(bytes);
}

Status StagedFile::writeOut() {
  if (!out_) return Status::OK();
  return out_->writeOut();
}

Status StagedFile::finish() {
  if (finished_) return Status::OK();
  if (!out_) return fail("flush " + staging_ + ": closed after a failure");
  Status closed = out_->close();
  out_.reset();
  finished_ = closed.ok();
  return closed;
}

Result<bool> StagedFile::commitIfFree(const std::string& path) {
  if (Status s = finish(); !s.ok()) return fail(s.error());
  auto renamed = renameNoReplace(staging_, path);
  if (renamed && *renamed) placed_ = true;
  return renamed;
}

void StagedFile::keep() { placed_ = finished_; }

}  // namespace dalvo::platform
