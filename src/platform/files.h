// Whole-file reads and crash-safe whole-file writes.
//
// Every whole file the launcher writes is put in place only once it is whole
// and flushed, through a name of its own beside the final one, and never
// through a link or a leftover: bytes in hand go through replaceFile (a
// unique temporary name), a file that arrives in pieces (a download, a copy)
// through StagedFile (a fixed staging name, made afresh).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dalvo::platform {

// The bytes of the regular file at path, which every whole-file read of the
// launcher goes through with a limit of its own. Anything else (a folder, a
// FIFO, a device such as /dev/zero) is refused without blocking. A file
// longer than maxBytes is refused, never cut short: "read <path>: larger
// than <maxBytes> bytes", with *tooLarge (when given) set; a caller that
// wants the end of a longer file reads its tail (readFileTail). The error
// names the path.
Result<std::string> readFile(const std::string& path, std::size_t maxBytes,
                             bool* tooLarge = nullptr);

// Writes bytes to a new, uniquely named temporary file beside path (path +
// ".tmp-" + six random characters), flushes it to the disk and renames it over
// path, so a crash or power cut leaves either the old or the new file, and two
// writers never share or remove each other's temporary file. The new file
// keeps the permission bits of the file it replaces; a new file gets mode
// (less the umask). The parent folder must exist. On failure the temporary
// file is removed and path is untouched.
//
// This is the commit step only: callers that read, change and write back
// serialise that whole sequence themselves (see core/file_edit_lock.h).
Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// The prefix every temporary name of replaceFile(path, ...) starts with.
std::string tempNamePrefix(const std::string& path);

// Renames from to to unless to exists, also when another program creates to
// between any check of the caller and the rename (the test and the rename are
// one step). True when renamed; false, with nothing changed, when to exists.
Result<bool> renameNoReplace(const std::string& from, const std::string& to);

class OutputFile;

// A whole file that arrives in pieces, written under a staging name beside
// its final one (name + ".part", the self-update's P.new) and put in place
// only once it is whole and flushed: a cut (a crash, a kill, a full disk)
// never leaves a torn file under the final name. The staging file is made
// afresh: whatever an earlier attempt or a crash left under that name, a
// file or a link, is removed first, and the new file is created exclusively
// (mode exactly as given), so nothing is ever written through a link. Until
// it is committed or kept, destroying this object removes the staging file.
// One writer; not thread-safe.
class StagedFile {
 public:
  static Result<std::unique_ptr<StagedFile>> create(const std::string& staging, unsigned mode);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::string& stagingPath() const { return staging_; }

  // Writes are gathered and written behind as OutputFile's are. A failure
  // may belong to bytes of an earlier call.
  Status write(std::string_view bytes);
  // Writes out what is gathered (not yet flushed to the disk), so a failed
  // write shows before finish.
  Status writeOut();
  // Writes out what is buffered, flushes the file to the disk and closes it;
  // the file stays at its staging name. Called by the commits when not yet.
  Status finish();
  // Finishes, then renames the staging file over path.
  Status commit(const std::string& path);
  // Finishes, then renames the staging file to path only while no entry has
  // that name (renameNoReplace): false, with the staging file removed, when
  // the name is taken.
  Result<bool> commitIfFree(const std::string& path);
  // Leaves the finished staging file where it is for a caller that puts it
  // in place itself. REQUIRES: finish() succeeded.
  void keep();

 private:
  StagedFile(std::string staging, std::unique_ptr<OutputFile> out);

  std::string staging_;
  std::unique_ptr<OutputFile> out_;  // null once finished
  bool finished_ = false;
  bool placed_ = false;  // committed or kept: the staging name is no longer ours
};

// Where copyToStaged stopped.
enum class CopyStage { kOpenSource, kCreateTarget, kCopy, kFlush };

struct CopyFailure {
  CopyStage stage = CopyStage::kOpenSource;
  std::string text;  // names the operation and the path
};

// Copies source into a StagedFile at staging (mode 0644) and returns it
// finished, for the caller to commit. The source must be a regular file (a
// link to one is followed); anything else (a FIFO, a device) is refused
// without blocking, without being read and before the staging file is made.
// On failure (null) nothing is left at staging and failure says where it
// stopped. The source is only read.
std::unique_ptr<StagedFile> copyToStaged(const std::string& source, const std::string& staging,
                                         CopyFailure& failure);

// The last maxBytes bytes of the file at path (all of it when shorter),
// unchanged. Only a regular file is read: a link at path is not followed, and
// anything else is refused without blocking. The error names the path.
Result<std::string> readFileTail(const std::string& path, std::size_t maxBytes);

// The bytes of everything below folder that is not a folder: links count as
// themselves (the length of the path they hold) and are never followed.
// Entries and subtrees that cannot be read are left out; a folder that
// cannot be opened gives 0. One folder is open at a time, however deep the
// tree.
std::int64_t treeFileBytes(const std::string& folder);

// A file written front to back, for downloads streamed to disk. Writes are
// gathered in a 1 MiB buffer. Once the file passes 16 MiB a helper thread
// trails the writer: it sends what was written to the disk in steps of 16 MiB
// or more, waits for each and drops it from the page cache. A download of tens
// of GB so neither crowds the game out of memory with pages nobody reads again
// nor leaves gigabytes of writeback for later, and the writer does not wait
// for the disk unless the helper falls 256 MiB behind.
class OutputFile {
 public:
  // Creates or truncates the file at path, with mode (also when it existed).
  static Result<std::unique_ptr<OutputFile>> create(const std::string& path, unsigned mode);
  // Creates the file at path, with mode; fails when any entry (a link
  // included) has that name.
  static Result<std::unique_ptr<OutputFile>> createNew(const std::string& path, unsigned mode);
  // Opens the existing file at path to write on from offset: a download
  // resumed after the offset bytes it already holds.
  static Result<std::unique_ptr<OutputFile>> resume(const std::string& path, std::int64_t offset);
  ~OutputFile();  // closes the file if close() was not called; buffered bytes are lost
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A failure may belong to bytes of an earlier call still in the buffer.
  Status write(std::string_view bytes);
  // Writes what is buffered, without flushing it to the disk; bytes a
  // failure left go first on the next call.
  Status writeOut() { return drain(); }
  // Writes what is buffered, flushes the file to the disk and closes it.
  // Call once, also after a failed write.
  Status close();

 private:
  class Trailer;

  // handle: a file descriptor here, a HANDLE on Windows.
  OutputFile(std::intptr_t handle, std::string path, std::int64_t offset);
  Status drain();
  void writeBehind();

  std::intptr_t fd_;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffered_ = 0;
  const std::int64_t first_;  // where this writer began
  std::int64_t end_;          // the file's end on the disk side of the buffer
  std::unique_ptr<Trailer> trailer_;
};

}  // namespace dalvo::platform
