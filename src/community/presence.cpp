#include "community/presence.h"

#include "base/textutil.h"
#include "community/rpc_frame.h"
#include "core/app.h"

namespace dalvo {

void to_json(nlohmann::ordered_json& j, const RPCStatus& s) {
  j = nlohmann::ordered_json{
      {"enabled", s.enabled}, {"connected", s.connected}, {"state", s.state}};
}

namespace {

std::int64_t unixSeconds(Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch())
      .count();
}

}  // namespace

Presence::Presence(App& app, PresenceOptions opts)
    : clock_(app.clock()),
      opts_(opts),
      appID_(text::trim(app.config().get().discordAppId)),
      startUnix_(unixSeconds(clock_)) {}

Presence::~Presence() {
  stop();
  std::unique_lock lock(runMu_);
  runEnded_.wait(lock, [&] { return !running_; });
}

void Presence::run(std::stop_token ctx) {
  if (appID_.empty()) return;
  {
    std::lock_guard lock(runMu_);
    running_ = true;
  }
  std::stop_callback onContextEnd(ctx, [this] { stop_.request_stop(); });
  const std::stop_token stop = stop_.get_token();
  while (!stop.stop_requested()) {
    if (isConnected()) {
      if (!sendActivity()) closePipe();
    } else if (connect()) {
      // A failure here shows as a broken pipe in the next cycle.
      (void)sendActivity();
    }
    if (!clock_.sleepFor(kPresencePeriod, stop)) break;
  }
  closePipe();
  std::lock_guard lock(runMu_);
  running_ = false;
  runEnded_.notify_all();
}

void Presence::stop() {
  stop_.request_stop();
  std::shared_ptr<platform::DiscordPipe> pending;
  {
    std::lock_guard lock(mu_);
    pending = pending_;
  }
  if (pending) pending->shutdown();
  closePipe();
}

void Presence::setState(const std::string& text) {
  bool connected;
  {
    std::lock_guard lock(mu_);
    stateText_ = text;
    connected = connected_ && pipe_;
  }
  if (connected && !sendActivity()) closePipe();
}

RPCStatus Presence::GetRPCStatus() {
  std::lock_guard lock(mu_);
  return RPCStatus{!appID_.empty(), connected_, stateText_};
}

bool Presence::isConnected() {
  std::lock_guard lock(mu_);
  return connected_ && pipe_;
}

Status Presence::exchange(platform::DiscordPipe& pipe, std::uint32_t opcode,
                          const nlohmann::json& body) {
  auto frame = encodeRPCFrame(opcode, body);
  if (!frame) return fail(frame.error());
  pipe.setDeadline(std::chrono::steady_clock::now() + opts_.ioLimit);
  if (Status s = pipe.writeAll(*frame); !s) return s;
  // The reply's content is not needed, but it must be a well-formed frame.
  auto reply = decodeRPCFrame([&](char* buf, size_t n) { return pipe.readExact(buf, n); });
  if (!reply) return fail(reply.error());
  return Status::OK();
}

Status Presence::connect() {
  auto opened = platform::openDiscordPipe();
  if (!opened) return fail(opened.error());
  std::shared_ptr<platform::DiscordPipe> pipe = std::move(*opened);
  {
    std::lock_guard lock(mu_);
    if (stop_.stop_requested()) return fail("tidak terhubung");
    pending_ = pipe;
  }
  Status s = exchange(*pipe, kOpHandshake, {{"client_id", appID_}, {"v", 1}});
  std::lock_guard lock(mu_);
  pending_.reset();
  if (!s) return s;
  if (stop_.stop_requested()) return fail("tidak terhubung");
  pipe_ = std::move(pipe);
  connected_ = true;
  return Status::OK();
}

nlohmann::json Presence::activityBody(const std::string& state) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.wallNow().time_since_epoch())
          .count();
  return {{"args",
           {{"activity",
             {{"details", kPresenceDetails},
              {"state", state},
              {"timestamps", {{"start", startUnix_}}}}},
            {"pid", platform::currentProcessId()}}},
          {"cmd", "SET_ACTIVITY"},
          {"nonce", std::to_string(nanos)}};
}

Status Presence::sendActivity() {
  // The text is taken under the exchange lock, so of two sends racing the
  // later one carries the newer text.
  std::lock_guard io(ioMu_);
  std::shared_ptr<platform::DiscordPipe> pipe;
  std::string state;
  {
    std::lock_guard lock(mu_);
    pipe = pipe_;
    state = stateText_;
  }
  if (!pipe) return fail("tidak terhubung");
  return exchange(*pipe, kOpFrame, activityBody(state));
}

void Presence::closePipe() {
  std::shared_ptr<platform::DiscordPipe> pipe;
  {
    std::lock_guard lock(mu_);
    pipe = std::move(pipe_);
    pipe_.reset();
    connected_ = false;
  }
  // Wakes an exchange still using it; the handle closes with its last user.
  if (pipe) pipe->shutdown();
}

}  // namespace dalvo
