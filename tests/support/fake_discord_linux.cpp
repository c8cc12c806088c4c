#include "support/fake_discord.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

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

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool recvAll(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, buf, n, 0);
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

FakeDiscord::FakeDiscord(const std::filesystem::path& dir, int index) {
  std::filesystem::create_directories(dir);
  path_ = (dir / ("discord-ipc-" + std::to_string(index))).string();
  std::filesystem::remove(path_);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0)
    throw std::runtime_error("fake discord: cannot listen on " + path_);
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeDiscord::~FakeDiscord() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  (void)!::write(wakeFd_[1], "x", 1);
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(listenFd_);
  ::close(wakeFd_[0]);
  ::close(wakeFd_[1]);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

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
  for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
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

void FakeDiscord::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    if (closing_) {
      ::close(fd);
      return;
    }
    conns_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Answers one frame; false when the connection is to end.
bool FakeDiscord::answer(int fd, const nlohmann::json& body, bool handshake) {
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
      return sendAll(fd, frame(1, static_cast<uint32_t>(text.size()), text));
    case Reply::kWrongOp:
      return sendAll(fd, frame(2, static_cast<uint32_t>(text.size()), text));
    case Reply::kOversized:
      return sendAll(fd, frame(1, 2u << 20, ""));
    case Reply::kCutFrame:
      sendAll(fd, frame(1, 100, "{\"cmd\":\"DI"));
      return false;
    case Reply::kGarbage:
      return sendAll(fd, frame(1, 9, "not json{"));
    case Reply::kClose:
      return false;
    case Reply::kSilent:
      return true;
  }
  (void)handshake;
  return false;
}

void FakeDiscord::serve(int fd) {
  for (;;) {
    char header[8];
    if (!recvAll(fd, header, 8)) break;
    uint32_t op, length;
    std::memcpy(&op, header, 4);
    std::memcpy(&length, header + 4, 4);
    if (length > (1u << 20)) break;
    std::string body(length, '\0');
    if (!recvAll(fd, body.data(), length)) break;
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
    const bool keep = answer(fd, out, handshake);
    {
      std::lock_guard lock(mu_);
      if (handshake) ++handshakes_;
      cv_.notify_all();
    }
    if (!keep) break;
  }
  std::lock_guard lock(mu_);
  std::erase(conns_, fd);
  ::close(fd);
}

}  // namespace dalvo::testing
