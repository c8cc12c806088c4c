// One lock per file path for edits that read a file, change its text and
// write it back (CitizenFX.ini, fivem.cfg, gta5_settings.xml, and whatever
// settings file comes next). Operations run on several worker threads at
// once; without the lock two edits of one file read the same old text and
// the later commit silently drops the earlier change.
//
// Contract:
//  - Take the guard before reading the file and keep it until the new text is
//    committed (or the edit is given up). Everything that rewrites the file,
//    restores included, takes the same guard.
//  - Paths name the same lock when they are equal after being made absolute
//    and lexically normal ("a/./b" and "a/b" agree); links are not resolved,
//    so callers use one spelling per file (the one their path helper returns).
//  - Not re-entrant: a thread that holds a file's guard must not ask for the
//    same file again. Hold one file's guard at a time; an operation that edits
//    two files edits them one after the other.
//  - In-process only: it orders this launcher's threads, not other programs.
//  - Thread-safe; guards may be moved, and release on destruction.
#pragma once

#include <memory>
#include <string>

namespace dalvo {

class FileEditLock {
 public:
  FileEditLock() = default;
  FileEditLock(FileEditLock&&) noexcept = default;
  FileEditLock& operator=(FileEditLock&&) noexcept = default;
  ~FileEditLock() = default;

  // True while this guard holds a lock.
  explicit operator bool() const { return held_ != nullptr; }

 private:
  friend FileEditLock lockFileForEdit(const std::string& path);
  struct Held;
  struct Release {
    void operator()(Held* h) const;
  };
  std::unique_ptr<Held, Release> held_;
};

// Blocks until no other guard of path is alive, then returns the guard.
FileEditLock lockFileForEdit(const std::string& path);

}  // namespace dalvo
