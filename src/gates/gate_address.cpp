/*
 * Turns a gate's host and port into the text that links and probes use, and screens hosts before
 * that.
 */
#include "gates/gate_address.h"

namespace dalvo {

int gamePort(const Gate& g) { return g.port > 0 ? g.port : kDefaultGamePort; }

std::string hostPort(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  // "::1" with 30120 gives "[::1]:30120".
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string connectTarget(const Gate& g) {
  if (g.port > 0 && g.port != kDefaultGamePort) return hostPort(g.host, g.port);
  return g.host;
}

std::string hostProblem(const std::string& host) {
  if (host.empty()) return "host gate kosong";
  // Unsigned, so that bytes beyond ASCII do not turn negative and count as below 0x20.
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\' ||
        c == '[' || c == ']')
      return "host gate tidak valid: \"" + host + "\"";
  }
  return {};
}

}  // namespace dalvo
