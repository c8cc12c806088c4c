// Connect's link handler on Linux: record_args as "xdg-open" first on PATH.
#include <filesystem>
#include <optional>

#include "gates/link_recorder.h"
#include "platform/platform.h"
#include "support/env.h"

namespace dalvo::testing {

// Linux needs nothing but environment variables, so they are the whole state behind the recorder's
// installed_ pointer.
struct LinkRecorder::Installed {
  explicit Installed(std::vector<std::pair<std::string, std::optional<std::string>>> vars)
      : env(std::move(vars)) {}
  ScopedEnv env;
};

// create_symlink throws if the link exists, so a second recorder on the same folder must not ask
// for kRecords again. The fake goes before the old PATH and thus hides a real xdg-open.
LinkRecorder::LinkRecorder(const std::filesystem::path& dir, Handler handler) : dir_(dir) {
  const std::filesystem::path bin = dir / "bin";
  std::filesystem::create_directories(bin);
  if (handler == Handler::kRecords)
    std::filesystem::create_symlink(std::filesystem::path(DALVO_PROGRAMS_DIR) / "record_args",
                                    bin / "xdg-open");
  // Without the handler, nothing on PATH opens a link.
  const std::string path = handler == Handler::kRecords ? bin.string() + ":" + platform::env("PATH")
                                                        : (dir / "none").string();
  installed_ =
      std::make_unique<Installed>(std::vector<std::pair<std::string, std::optional<std::string>>>{
          {"PATH", path}, {"DALVO_RECORD_FILE", record().string()}});
}

// Defaulted here, where Installed is complete, as unique_ptr needs to delete it.
LinkRecorder::~LinkRecorder() = default;

}  // namespace dalvo::testing
