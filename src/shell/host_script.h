// The script that gives the page its host object, window.dalvoHost:
//   { kind, repoPage, App: { <Operation>(...args) -> Promise }, on(event, handler), ready }
// (repoPage: the launcher's public source repository, opened by the version badge).
// Both shells provide this same shape; only the transport differs.
#pragma once

#include <string>
#include <vector>

namespace dalvo {

// For the browser shell: calls over fetch with the token, events over SSE.
std::string browserHostScript(const std::string& token, const std::vector<std::string>& ops);

// Inserts, right after <head> (or first), a <base> element with baseHref
// when given, then a <script> element holding script.
std::string injectScript(std::string_view html, const std::string& script,
                         const std::string& baseHref = {});

}  // namespace dalvo
