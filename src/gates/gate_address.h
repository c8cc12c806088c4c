// How a gate from the configuration is addressed: the target of a
// fivem://connect/ link, the host:port of the probes and the HTTP address of
// its dynamic.json, and the test that its host can be used at all.
#pragma once

#include <string>

#include "core/config.h"

namespace dalvo {

// The port a probe uses: the gate's, or FiveM's default when it is 0 or less.
int gamePort(const Gate& g);

// host:port, with an IPv6 literal (a host holding a colon) in brackets.
std::string hostPort(const std::string& host, int port);

// The connect link's target: the host alone when the port is FiveM's default
// (or 0 or less), else hostPort.
std::string connectTarget(const Gate& g);

// Empty when host may be used in a link or an address; else why not. Hosts
// from config.json are edited by hand: a blank one, or one that holds a
// character that would change the meaning of a URL or link built from it
// (white space, '/', '?', '#', '@', '\', brackets), is refused.
std::string hostProblem(const std::string& host);

}  // namespace dalvo
