// The Discord stand-in's protocol: frames, the handshake's answer, the
// acknowledgements, the recording and the scripted misbehaviour. The
// transport is in fake_discord_linux.cpp and fake_discord_win.cpp.
#include "support/fake_discord.h"

#include <cstring>

namespace dalvo::testing {

namespace {

void putLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string frame(uint32_t op, uint32_t length, std::string_view body) {
  std::string out;
  putLE32(out, op);
  putLE32(out, length);
  out += body;
  return out;
}

}  // namespace

void FakeDiscord::setUser(std::string id, std::string username, std::string globalName) {
  std::lock_guard lock(mu_);
  userId_ = std::move(id);
  username_ = std::move(username);
  globalName_ = std::move(globalName);
}

void FakeDiscord::misbehave(Reply reply, int n) {
  std::lock_guard lock(mu_);
  for (int i = 0; i < n; ++i) script_.push_back(reply);
}

void FakeDiscord::dropConnections() {
  std::lock_guard lock(mu_);
  for (Connection c : conns_) cut(c);
}

int FakeDiscord::handshakes() {
  std::lock_guard lock(mu_);
  return handshakes_;
}

std::vector<nlohmann::json> FakeDiscord::handshakeBodies() {
  std::lock_guard lock(mu_);
  return handshakeBodies_;
}

std::vector<nlohmann::json> FakeDiscord::activities() {
  std::lock_guard lock(mu_);
  return activities_;
}

bool FakeDiscord::waitForActivities(size_t n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return activities_.size() >= n; });
}

bool FakeDiscord::waitForHandshakes(size_t n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return static_cast<size_t>(handshakes_) >= n; });
}

// Answers one frame; false when the connection is to end.
bool FakeDiscord::answer(Connection c, const nlohmann::json& body) {
  Reply reply = Reply::kNormal;
  {
    std::lock_guard lock(mu_);
    if (!script_.empty()) {
      reply = script_.front();
      script_.erase(script_.begin());
    }
  }
  const std::string text = body.dump();
  switch (reply) {
    case Reply::kNormal:
      return sendAll(c, frame(1, static_cast<uint32_t>(text.size()), text));
    case Reply::kWrongOp:
      return sendAll(c, frame(2, static_cast<uint32_t>(text.size()), text));
    case Reply::kOversized:
      return sendAll(c, frame(1, 2u << 20, ""));
    case Reply::kCutFrame:
      sendAll(c, frame(1, 100, "{\"cmd\":\"DI"));
      return false;
    case Reply::kGarbage:
      return sendAll(c, frame(1, 9, "not json{"));
    case Reply::kClose:
      return false;
    case Reply::kSilent:
      return true;
  }
  return false;
}

void FakeDiscord::serve(Connection c) {
  for (;;) {
    char header[8];
    if (!recvAll(c, header, 8)) break;
    uint32_t op, length;
    std::memcpy(&op, header, 4);
    std::memcpy(&length, header + 4, 4);
    if (length > (1u << 20)) break;
    std::string body(length, '\0');
    if (!recvAll(c, body.data(), length)) break;
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    nlohmann::json out;
    const bool handshake = op == 0;
    if (handshake) {
      std::lock_guard lock(mu_);
      handshakeBodies_.push_back(j);
      nlohmann::json user = {{"id", userId_}, {"username", username_}, {"discriminator", "0"}};
      user["global_name"] =
          globalName_.empty() ? nlohmann::json(nullptr) : nlohmann::json(globalName_);
      out = {{"cmd", "DISPATCH"},
             {"evt", "READY"},
             {"data", {{"v", 1}, {"user", user}}},
             {"nonce", nullptr}};
    } else {
      std::lock_guard lock(mu_);
      if (j.is_object() && j.value("cmd", "") == "SET_ACTIVITY") activities_.push_back(j);
      out = {{"cmd", j.is_object() ? j.value("cmd", "") : ""},
             {"evt", nullptr},
             {"nonce", j.is_object() ? j.value("nonce", "") : ""},
             {"data", nlohmann::json::object()}};
    }
    const bool keep = answer(c, out);
    {
      std::lock_guard lock(mu_);
      if (handshake) ++handshakes_;
      cv_.notify_all();
    }
    if (!keep) break;
  }
  {
    std::lock_guard lock(mu_);
    std::erase(conns_, c);
  }
  release(c);
}

}  // namespace dalvo::testing
