// The window shell's side of window.dalvoHost: the script injected before the
// page's own scripts, the messages it posts, and the scripts that answer it.
// The object has the browser shell's shape (see host_script.h), so the page
// has one code path for both hosts:
//   { kind: 'window', App: { <Operation>(...args) -> Promise }, on(event, handler),
//     ready, pageReady(), beginDrag() }
// A call resolves to the operation's JSON result or rejects with the error text.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dalvo::window_script {

// The name of the script message handler: window.webkit.messageHandlers.<kHandler>.
inline constexpr char kHandler[] = "dalvo";

// The script giving the page window.dalvoHost with one function per operation.
std::string hostScript(const std::vector<std::string>& ops);

// What the page posted.
struct Message {
  enum class Kind { kCall, kPageReady, kBeginDrag };
  Kind kind = Kind::kCall;
  std::uint64_t id = 0;  // kCall: the promise to settle
  std::string op;        // kCall
  nlohmann::json args;   // kCall: as posted; the bridge checks its shape
};

// Decodes one posted message. Fails for anything the host script never posts.
Result<Message> parseMessage(std::string_view text);

// Scripts to evaluate in the page: settle call id with value (resolve when ok,
// else reject with value as text), or deliver an event to its handlers.
std::string settleScript(std::uint64_t id, bool ok, const nlohmann::ordered_json& value);
std::string deliverScript(const std::string& event, const nlohmann::ordered_json& payload);

}  // namespace dalvo::window_script
