// The Discord desktop client as the launcher's rich presence meets it: a Unix
// socket discord-ipc-0 in the demo's runtime folder speaking the frame
// protocol (8-byte header of opcode and length, little-endian, then JSON). It
// answers the handshake with a user, acknowledges every command, answers
// pings, and hands each activity the launcher sets to the demo's state.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "demo/state.h"

namespace dalvo::demo {

class DiscordPeer {
 public:
  explicit DiscordPeer(DemoState& state) : state_(state) {}
  ~DiscordPeer();
  DiscordPeer(const DiscordPeer&) = delete;
  DiscordPeer& operator=(const DiscordPeer&) = delete;

  Status start();

 private:
  void acceptLoop();
  void serve(int fd);

  DemoState& state_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
};

}  // namespace dalvo::demo
