// The Discord rich presence: while the launcher runs, the player's Discord
// client shows a "playing" activity naming the launcher, a state line (what
// the player is doing) and the time since the launcher started. It talks to
// the Discord desktop client over its local IPC channel; every failure only
// drops the connection, and the loop tries again every 15 s. Without a
// Discord application id in the configuration the client stays idle.
//
// Thread-safe: the loop runs on its own task; setState and GetRPCStatus run
// on the bridge's workers. mu_ guards the fields and is never held during
// pipe input or output; ioMu_ lets one frame exchange (a write and its
// reply) use the pipe at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "platform/platform.h"

namespace dalvo {

class App;

struct RPCStatus {
  bool enabled = false;    // an application id is configured
  bool connected = false;  // the handshake completed on the open pipe
  std::string state;       // the current state text
};

void to_json(nlohmann::ordered_json& j, const RPCStatus& s);

inline constexpr const char* kPresenceDetails = "Dalvo Launcher · Kuldo Roleplay";
inline constexpr const char* kPresenceInitialState = "Memilih Gerbang Server";
inline constexpr std::chrono::seconds kPresencePeriod{15};

struct PresenceOptions {
  // The longest a handshake or a frame exchange may take, so a Discord client
  // that stops answering cannot stall the loop or the caller of setState.
  std::chrono::milliseconds ioLimit{5000};
};

class Presence {
 public:
  // Reads the application id from the configuration once. The wiring runs
  // the loop (run) as a background task and stop as a shutdown step.
  // REQUIRES: app outlives this object. The destructor stops the loop and
  // waits for it to end.
  explicit Presence(App& app, PresenceOptions opts = {});
  ~Presence();
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  // The loop: returns at once without an application id; otherwise sends the
  // activity every 15 s (connecting first when needed) until stop or until
  // ctx ends, then closes the pipe.
  void run(std::stop_token ctx);
  // Ends the loop and closes the pipe. Idempotent.
  void stop();

  // Replaces the state text and, when connected, sends the activity at once
  // (on failure the pipe is closed and the loop sends the text after it
  // reconnects).
  void setState(const std::string& text);

  RPCStatus GetRPCStatus();
  bool isConnected();

  // Opens the pipe and performs the handshake; the pipe is kept on success.
  Status connect();
  // Sends the activity command and reads its reply. "tidak terhubung"
  // without a pipe.
  Status sendActivity();
  // Closes and forgets the pipe; wakes an exchange blocked on it.
  void closePipe();

 private:
  nlohmann::json activityBody(const std::string& state);
  // Writes one frame and reads one reply on pipe. REQUIRES: the pipe is not
  // shared yet, or ioMu_ is held.
  Status exchange(platform::DiscordPipe& pipe, std::uint32_t opcode, const nlohmann::json& body);

  Clock& clock_;
  const PresenceOptions opts_;
  const std::string appID_;
  const std::int64_t startUnix_;

  std::mutex mu_;
  std::string stateText_ = kPresenceInitialState;
  std::shared_ptr<platform::DiscordPipe> pipe_;
  bool connected_ = false;
  // The pipe of a handshake under way, so stop can cut it short.
  std::shared_ptr<platform::DiscordPipe> pending_;

  std::mutex ioMu_;
  std::stop_source stop_;

  // run() is under way; the destructor waits for it to end.
  std::mutex runMu_;
  std::condition_variable runEnded_;
  bool running_ = false;
};

}  // namespace dalvo
