// FiveM's console configuration file fivem.cfg: where it lives, the line model
// every editor of it works in, and the one write step all edits of FiveM's
// roaming settings files (fivem.cfg, gta5_settings.xml) go through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dalvo {

// The file `name` in FiveM's settings folder "CitizenFX" under the roaming
// application-data folder. Computed afresh on each call; fails when the
// platform cannot name the roaming folder.
Result<std::string> citizenFXFile(std::string_view name);

// CitizenFX/fivem.cfg in the roaming application-data folder.
Result<std::string> fivemCfgPath();

// A text file as lines plus the line ending it is written back with: LF when
// the text has no CR LF but at least one LF, else CR LF (also for an empty
// text or one without any line break).
struct CfgLines {
  std::vector<std::string> lines;
  std::string newline;
};

// Splits at LF after turning every CR LF into LF; a final line break adds no
// empty last line; a lone CR is no line break; an empty text has no lines.
CfgLines splitCfg(std::string_view text);

// The lines joined with the newline plus one final newline; zero bytes when
// there are no lines.
std::string joinCfg(const CfgLines& doc);

// Replaces path's contents with next: when the file existed, first keeps its
// previous bytes once as path + ".dalvobak" (never overwritten; a failure to
// write it is ignored); when it did not, creates its folder. The new bytes go
// to a uniquely named temporary file beside path, are flushed, and are renamed
// over path, so a crash leaves either the old or the new file.
// REQUIRES: the caller holds lockFileForEdit(path) (core/file_edit_lock.h)
// from before it read previous until this returns, so no other edit's change
// is lost in between.
Status commitCfg(const std::string& path, std::string_view previous, bool existed,
                 std::string_view next);

}  // namespace dalvo
