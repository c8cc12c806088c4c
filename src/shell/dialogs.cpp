/*
 * Provides two kinds of dialogs: one answers from a script file, the other refuses every request.
 * In both, the three requests ignore their options and share one private method, so script lines
 * are used up in call order, whichever dialog asks.
 */
#include "shell/dialogs.h"

#include "platform/files.h"
#include "platform/platform.h"

namespace dalvo {
namespace {

// A dialog script is a handful of lines.
constexpr std::size_t kScriptLimit = 1 << 20;

class ScriptedDialogs final : public Dialogs {
 public:
  explicit ScriptedDialogs(std::string path) : path_(std::move(path)) {}

  Result<std::string> pickFolder(const DialogOptions&) override { return next(); }
  Result<std::string> openFile(const DialogOptions&) override { return next(); }
  Result<std::string> saveFile(const DialogOptions&) override { return next(); }

 private:
  // Reads the file at each answer, so a test may extend it while we run.
  Result<std::string> next() {
    // Held over the read and the count, so two dialogs at once cannot get the same line.
    std::lock_guard lock(mu_);
    auto text = platform::readFile(path_, kScriptLimit);
    if (!text) return fail(text.error());
    std::string_view rest(*text);
    // Skips the lines already given: with "a\nb\n" and used_ at 1, "b" is left to answer.
    for (size_t i = 0; i < used_; ++i) {
      size_t nl = rest.find('\n');
      if (nl == std::string_view::npos) return std::string();
      rest.remove_prefix(nl + 1);
    }
    ++used_;
    // A last line without a newline is taken whole, as substr accepts npos as its length.
    std::string line(rest.substr(0, rest.find('\n')));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  std::mutex mu_;
  const std::string path_;
  // Counts lines, not bytes, and stays as it is when the read fails.
  size_t used_ = 0;
};

class UnavailableDialogs final : public Dialogs {
 public:
  Result<std::string> pickFolder(const DialogOptions&) override { return none(); }
  Result<std::string> openFile(const DialogOptions&) override { return none(); }
  Result<std::string> saveFile(const DialogOptions&) override { return none(); }

 private:
  static Result<std::string> none() {
    return fail("Dialog tidak tersedia: tidak ada layar untuk menampilkannya.");
  }
};

}  // namespace

std::unique_ptr<Dialogs> makeScriptedDialogs() {
  std::string path = platform::env("DALVO_DIALOG_SCRIPT");
  if (path.empty()) return nullptr;
  return std::make_unique<ScriptedDialogs>(path);
}

std::unique_ptr<Dialogs> makeUnavailableDialogs() { return std::make_unique<UnavailableDialogs>(); }

}  // namespace dalvo
