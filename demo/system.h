// The operating system as the demo alone needs it: the launcher as a
// supervised child, and the small local servers its simulated services
// listen with (the Discord client's Unix socket, the game servers' UDP port).
// Linux only, as the demo is.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dalvo::demo {

// Starts the program at the absolute path argv[0] as a child that shares our
// standard streams (and nothing else of our descriptors), with the
// environment extended by extraEnv ("NAME=value", replacing a variable of the
// same name). The pid.
Result<int> startAttachedChild(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extraEnv);
// Asks the child to end (SIGTERM).
void askChildToEnd(int pid);
// Waits for the child to end: its exit code, 128 + the signal that ended it.
int waitForChild(int pid);

// A Unix stream socket listening at path (0600).
Result<int> listenLocalSocket(const std::string& path);
// A connection accepted on listener; -1 when none arrived within wait or the
// listener failed.
int acceptConnection(int listener, std::chrono::milliseconds wait);

// A UDP socket bound to 127.0.0.1:port.
Result<int> bindLoopbackUdp(int port);
struct Datagram {
  std::string data;
  std::string from;  // the sender's address, opaque
};
// One datagram, or nothing when none arrived within wait.
std::optional<Datagram> receiveDatagram(int socket, std::chrono::milliseconds wait);
void sendDatagram(int socket, const std::string& to, std::string_view data);

}  // namespace dalvo::demo
