// A stand-in for the Discord desktop client's local IPC endpoint that speaks
// the frame protocol: it answers the handshake with a user (the READY
// dispatch), records every SET_ACTIVITY body and acknowledges it, and
// misbehaves on demand. Each connection is served on its own thread.
// The protocol is fake_discord.cpp; the endpoint is a Unix socket
// discord-ipc-N in a folder of the test's choosing on Linux
// (fake_discord_linux.cpp), the named pipe \\.\pipe\discord-ipc-N on
// Windows (fake_discord_win.cpp), whose name the whole session shares: no
// test that may run at the same time in the other part of the Windows run
// (the launcher's suites) speaks to Discord.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dalvo::testing {

class FakeDiscord {
 public:
  // What the next reply (to a handshake or a command) looks like.
  enum class Reply {
    kNormal,
    kOversized,  // a header announcing 2 MiB, then nothing (the socket stays open)
    kCutFrame,   // a header announcing 100 bytes, 10 bytes, then the socket closes
    kGarbage,    // a well-formed header around a body that is not JSON
    kClose,      // the socket closes instead of answering
    kSilent,     // no answer at all; the socket stays open
    kWrongOp,    // a normal body with opcode 2 (close) instead of 1
  };

  // Listens on dir/discord-ipc-<index> (on Windows the pipe, which has no
  // folder). Throws when the endpoint cannot be made or is served already.
  explicit FakeDiscord(const std::filesystem::path& dir, int index = 0);
  ~FakeDiscord();  // closes the listener and every connection
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  const std::string& path() const { return path_; }

  // The user the handshake answers with; globalName may be empty.
  void setUser(std::string id, std::string username, std::string globalName);
  // Applies reply to the next n answers, then answers normally again.
  void misbehave(Reply reply, int n = 1);
  // Closes every open connection (the client sees the pipe break).
  void dropConnections();

  int handshakes();
  std::vector<nlohmann::json> handshakeBodies();
  std::vector<nlohmann::json> activities();
  // Blocks (real time, up to 10 s) until n activities have been recorded.
  bool waitForActivities(size_t n);
  // Blocks (real time, up to 10 s) until n handshakes have been answered or failed.
  bool waitForHandshakes(size_t n);

 private:
  // A connected client: a descriptor on Linux, a pipe's HANDLE on Windows.
  using Connection = std::intptr_t;

  // The transport, one per system.
  void acceptLoop();  // hands each client to serve() on a thread of its own
  static bool sendAll(Connection c, std::string_view bytes);
  static bool recvAll(Connection c, char* buf, size_t n);
  static void cut(Connection c);      // ends it from this side; a read under way fails
  static void release(Connection c);  // closes it; what was written stays readable

  // The protocol.
  void serve(Connection c);
  bool answer(Connection c, const nlohmann::json& body);

  std::string path_;
  Connection listener_ = -1;
  Connection wake_[2] = {-1, -1};  // ends the accept loop

  std::mutex mu_;
  std::condition_variable cv_;
  std::string userId_ = "412345678901234567", username_ = "pemain", globalName_ = "Pemain Kuldo";
  std::vector<Reply> script_;
  std::vector<Connection> conns_;
  int handshakes_ = 0;
  std::vector<nlohmann::json> handshakeBodies_;
  std::vector<nlohmann::json> activities_;
  bool closing_ = false;

  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace dalvo::testing
