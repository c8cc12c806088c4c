#include "demo/discord_peer.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "demo/system.h"
#include "platform/platform.h"

namespace dalvo::demo {
namespace {

using Steady = std::chrono::steady_clock;
constexpr std::uint32_t kMaxBody = 64 * 1024;

// Reads exactly n bytes; false when the peer left, the stream broke or stop was set.
bool readExact(int fd, char* buf, size_t n, const std::atomic<bool>& stop) {
  while (n > 0) {
    if (stop) return false;
    long got = platform::receiveSome(fd, buf, n, Steady::now() + std::chrono::milliseconds(200));
    if (got == 0) return false;
    if (got < 0) {
      if (!platform::waitReadable(fd, Steady::now())) continue;  // only the deadline passed
      return false;
    }
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool writeFrame(int fd, std::uint32_t op, const nlohmann::json& body) {
  const std::string text = body.dump();
  std::string frame(8, '\0');
  const std::uint32_t len = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) {
    frame[i] = static_cast<char>((op >> (8 * i)) & 0xff);
    frame[4 + i] = static_cast<char>((len >> (8 * i)) & 0xff);
  }
  frame += text;
  const auto deadline = Steady::now() + std::chrono::seconds(2);
  size_t done = 0;
  while (done < frame.size()) {
    long n = platform::sendSome(fd, frame.data() + done, frame.size() - done, deadline);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::uint32_t le32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

Status DiscordPeer::start() {
  auto fd = listenLocalSocket(state_.folder().runtime() + "/discord-ipc-0");
  if (!fd) return fail("discord peer: " + fd.error());
  listener_ = *fd;
  acceptor_ = std::thread([this] { acceptLoop(); });
  return Status::OK();
}

void DiscordPeer::acceptLoop() {
  while (!stop_) {
    int fd = acceptConnection(listener_, std::chrono::milliseconds(200));
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    conns_.emplace_back([this, fd] { serve(fd); });
  }
}

void DiscordPeer::serve(int fd) {
  char header[8];
  while (readExact(fd, header, sizeof header, stop_)) {
    const std::uint32_t op = le32(header), len = le32(header + 4);
    if (len > kMaxBody) break;
    std::string body(len, '\0');
    if (!readExact(fd, body.data(), len, stop_)) break;
    nlohmann::json msg = nlohmann::json::parse(body, nullptr, false);
    if (msg.is_discarded()) break;
    bool ok = true;
    if (op == 0) {  // handshake
      ok = writeFrame(fd, 1,
                      {{"cmd", "DISPATCH"},
                       {"evt", "READY"},
                       {"nonce", nullptr},
                       {"data",
                        {{"v", 1},
                         {"user",
                          {{"id", "412345678901234567"},
                           {"username", "pemaindemo"},
                           {"global_name", "Pemain Demo"}}}}}});
    } else if (op == 1) {  // a command
      if (msg.value("cmd", "") == "SET_ACTIVITY" && msg.contains("args") && msg["args"].is_object())
        state_.setPresence(msg["args"].value("activity", nlohmann::json()));
      ok = writeFrame(fd, 1,
                      {{"cmd", msg.value("cmd", "")},
                       {"evt", nullptr},
                       {"nonce", msg.value("nonce", nlohmann::json())},
                       {"data", nlohmann::json::object()}});
    } else if (op == 3) {  // ping
      ok = writeFrame(fd, 4, msg);
    } else {
      break;  // close
    }
    if (!ok) break;
  }
  platform::closeSocket(fd);
}

DiscordPeer::~DiscordPeer() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(mu_);
    conns.swap(conns_);
  }
  for (auto& t : conns) t.join();
  if (listener_ >= 0) platform::closeSocket(listener_);
}

}  // namespace dalvo::demo
