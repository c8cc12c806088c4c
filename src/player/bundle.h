// The key-binding bundle file players move between machines: a small JSON
// document with the global and the server bindings. A bundle comes from
// outside: every field is checked before anything is handed on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/config.h"
#include "player/keybinds.h"

namespace dalvo {

inline constexpr size_t kMaxBundleBytes = 1 << 20;

struct KeybindBundle {
  std::vector<Keybind> global;
  std::optional<std::vector<DalvoBind>> server;  // absent when the file has none
};

// The export file's bytes, stamped with exportedAt (RFC 3339 local time).
// Fails with the player's message when a binding is invalid.
Result<std::string> encodeKeybindBundle(const std::vector<Keybind>& global,
                                        const std::vector<DalvoBind>& server,
                                        const std::string& exportedAt);

// Reads and validates a bundle; the bindings come back normalised.
Result<KeybindBundle> decodeKeybindBundle(std::string_view bytes);

}  // namespace dalvo
