// The player name FiveM's own settings screen keeps in the local storage of
// its in-game browser UI: a Chromium local-storage database (LevelDB) under
// FiveM.app/data/nui-storage/context-server_*/Local Storage/leveldb.
//
// Reads work on a private copy (in a folder only this user may enter), so
// they are safe while FiveM holds the database open. Writes open the database
// itself (which fails while FiveM holds its lock), after a one-time backup
// (leveldb.dalvobak, made whole before it takes its name) and a snapshot of
// this write (leveldb.dalvobak-run-<random>, a name of its own), verify the
// result by reading it back, and put the snapshot back when anything went
// wrong. This launcher's writes of one folder take turns (the folder's edit
// lock, core/file_edit_lock.h). Nothing is kept open or cached between calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fivem/processes.h"

namespace dalvo {

// The web origin of FiveM's internal game UI, whose items the override is.
inline constexpr std::string_view kFiveMGameOrigin = "https://nui-game-internal";
// The item FiveM's settings screen stores the player name under.
inline constexpr std::string_view kNickOverrideItem = "nickOverride";

// The text of the "no storage of FiveM's origin" error; callers compare the
// error text with it to treat that case as nothing to change.
extern const char* const errNoNickStore;

// Local-storage value encoding: 0x01 + Latin-1 when every character fits,
// else 0x00 + UTF-16LE. Texts are UTF-8 on this side.
std::string encodeLocalStorageValue(std::string_view utf8);
std::string decodeLocalStorageValue(std::string_view bytes);

// The key FiveM's origin stores an item under (8-bit form of the name).
std::string localStorageKey(std::string_view origin, std::string_view item);

struct OverrideRead {
  std::string value;
  std::string folder;  // the storage folder it was found in
  bool found = false;
};

// The candidate storage folders of a FiveM folder, freshest first (newest
// modification time among each folder's direct entries).
std::vector<std::string> profileDirs(const std::string& fivemDir);

// The override in one storage folder, read from a private copy; not found on
// any problem.
OverrideRead readOverrideFromDir(const std::string& folder);

// True when the folder (read from a private copy) holds any item of FiveM's
// origin.
bool hasOrigin(const std::string& folder);

// The override of the freshest candidate that has one.
OverrideRead readNickOverride(const std::string& fivemDir);

// What a write asks of the world beyond the storage folder: whether FiveM
// runs now (nothing is opened for writing then), and the read-back that
// verifies the write. The defaults do the real thing; tests pass their own.
struct NickWriteChecks {
  std::function<bool()> fivemRunning = isFivemRunning;
  std::function<OverrideRead(const std::string& folder)> readBack = readOverrideFromDir;
};

// Sets (empty name: removes) the override in the freshest candidate that has
// one, else in the freshest holding any item of FiveM's origin; errNoNickStore
// when none does. Refused while FiveM runs.
Status writeNickOverride(const std::string& fivemDir, const std::string& name,
                         const NickWriteChecks& checks = {});

// The guarded write into one storage folder.
Status writeNickOverrideDir(const std::string& folder, const std::string& name,
                            const NickWriteChecks& checks = {});

// Copies (clears) every regular file of a folder except LevelDB's LOCK file;
// stops at the first failure.
Status copyDirFiles(const std::string& from, const std::string& to);
Status clearDirFiles(const std::string& folder);

}  // namespace dalvo
