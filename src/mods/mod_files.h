// The mods folder's files: which names are mods, the listing, and adding a
// copy of a chosen file. A mod is switched off by renaming name.rpf to
// name.rpf.disabled, so the file name alone carries its state.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/windows_names.h"
#include "core/records.h"

namespace dalvo {

inline constexpr std::string_view kModSuffix = ".rpf";
inline constexpr std::string_view kDisabledSuffix = ".disabled";

struct ModItem {
  std::string name;  // shown name; ends in ".rpf" in both states
  std::string file;  // the file's actual name in the mods folder
  std::int64_t size = 0;
  bool enabled = false;
};

void to_json(nlohmann::ordered_json& j, const ModItem& m);


// A name the page may hand in: a bare file name (no folder part with '/' or
// '\', no drive, no "..") that Windows allows, ending in ".rpf" or
// ".rpf.disabled" in any letter case. Names come from a page written for
// Windows, so '\' separates folders here too.
bool isSafeModFileName(std::string_view name);

// The mods of folder sorted by lower-cased shown name. A missing folder is an
// empty list; any other read failure is the error.
Result<std::vector<ModItem>> listModsInDir(const std::string& folder);

// Copies source into folder under its own name through name + ".part", which
// is made afresh (a leftover is removed first, and nothing is written
// through a link) and renamed at the end without ever replacing a file of
// that name. Only a regular file is copied. Answers with the sentence to
// show.
SettingsResult copyModIntoDir(const std::string& source, const std::string& folder);

}  // namespace dalvo
