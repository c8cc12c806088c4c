// The game's graphics options in gta5_settings.xml (FiveM's roaming settings
// folder): reading the current state and changing values in the XML text in
// place, element by element, without rewriting or reformatting the document.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace dalvo {

// What the settings page shows (GetGraphicsInfo).
struct GraphicsInfo {
  bool ok = false;  // false when the path is unknown or the file cannot be read
  bool exists = false;
  std::string path;
  bool running = false;
  std::string preset;  // potato, balanced, high or custom
  bool shadowsOff = false;
  bool vsyncOff = false;
  int textureQuality = 0;
  std::string channel;  // production, beta or canary
  std::string error;    // sent only when not empty
};

void to_json(nlohmann::ordered_json& j, const GraphicsInfo& g);

// CitizenFX/gta5_settings.xml in the roaming application-data folder.
Result<std::string> gtaSettingsPath();

// The value attribute of the first element named name (any letter case), as
// in <ShadowQuality value="2" />; nothing when there is none.
std::optional<std::string> readXMLAttr(std::string_view xml, std::string_view name);

// Sets the value attribute of every element named after a key (any letter
// case) to the key's value. Elements are never added. changed is true when
// at least one value differed; equal values are left byte for byte.
struct XMLEdit {
  std::string text;
  bool changed = false;
};
XMLEdit setXMLValues(std::string_view xml, const std::map<std::string, std::string>& values);

// "potato", "balanced", "high" or "custom", from the shadow, reflection and
// texture quality values.
std::string detectGraphicsPreset(std::string_view xml);

// The values of a preset (name trimmed, any letter case); an error for an
// unknown name.
Result<std::map<std::string, std::string>> presetValues(std::string_view name);

// Fills preset, shadowsOff, vsyncOff and textureQuality from the file's text.
void readGraphicsState(std::string_view xml, GraphicsInfo& info);

}  // namespace dalvo
