// Key bindings in fivem.cfg: global `bind` lines (with the player's switched
// off bindings kept in the configuration) and the server's `rbind` lines.
// Pure text work; reading and writing the file is the Player's.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/config.h"

namespace dalvo {

inline constexpr size_t kMaxKeybinds = 200;
inline constexpr size_t kMaxCommandChars = 200;

// A binding a server resource registered for its own command.
struct DalvoBind {
  std::string resource, mapper, key, command;
  bool operator==(const DalvoBind&) const = default;
};

void to_json(nlohmann::ordered_json& j, const DalvoBind& b);
void read(const nlohmann::json& j, DalvoBind& out);

// A global bind line: `bind <mapper> <key> <command>` in any letter case,
// with a command that is not empty (a command of exactly "" is accepted and
// reads as empty). Mapper and key come back upper-cased, the command with one
// outer pair of double quotes removed.
std::optional<Keybind> parseBindLine(std::string_view line);

// The accepted bind lines of a document, in order.
std::vector<Keybind> parseKeybinds(std::string_view text);

// Normalises (trimmed; mapper and key upper-cased; an empty mapper becomes
// KEYBOARD) and checks one binding; the error is the message for the player.
Result<Keybind> validKeybind(const Keybind& b);

// Checks a whole saved list: its size, every entry, and that no (mapper, key)
// pair is active twice. The normalised list in input order.
Result<std::vector<Keybind>> validKeybinds(const std::vector<Keybind>& list);

// The document with its bind lines replaced by active in written form: one
// block where the first old bind line stood (else after the first unbindall
// line, else at the end). Every other line stays as it was.
std::string applyKeybinds(std::string_view text, const std::vector<Keybind>& active);

// A server bind line: `rbind <resource> <mapper> <key> <command>`.
std::optional<DalvoBind> parseRbindLine(std::string_view line);

// The server's lines: accepted rbind lines whose lower-cased resource is in
// resources, in file order.
std::vector<DalvoBind> parseDalvoBinds(std::string_view text,
                                       const std::set<std::string>& resources);

// Applies the player's mapper and key edits to the server's lines. edits must
// be the very list the page was given (same resources and commands in the
// same order), else the file changed since and nothing is applied. The text
// comes back byte for byte when nothing changed.
Result<std::string> applyDalvoBinds(std::string_view text, const std::set<std::string>& resources,
                                    const std::vector<DalvoBind>& edits);

// Mapper and key of a server binding normalised (an empty mapper is
// KEYBOARD); nothing when either is no valid token.
struct BindTokens {
  std::string mapper, key;
};
BindTokens normaliseTokens(std::string_view mapper, std::string_view key);

}  // namespace dalvo
