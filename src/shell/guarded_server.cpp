#include "shell/guarded_server.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/platform.h"

namespace dalvo {
namespace {

using SteadyClock = std::chrono::steady_clock;

enum State {
  kWaiting,    // for the first byte of a request
  kReading,    // the request's head and body
  kCalling,    // the handler works; the peer is owed an answer
  kStreaming,  // an answer without end
};

// One thread per connection, joined when the server stops. A connection
// waiting for bytes costs only its thread, never another connection's turn.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    for (auto id : done_) {
      auto it = threads_.find(id);
      if (it == threads_.end()) continue;
      it->second.join();  // it has left fn and only returns
      threads_.erase(it);
    }
    done_.clear();
    const auto id = next_++;
    threads_.emplace(id, std::thread([this, id, fn = std::move(fn)] {
                       fn();
                       std::lock_guard done(mu_);
                       done_.push_back(id);
                     }));
  }

  void shutdown() override {
    std::map<unsigned long, std::thread> all;
    {
      std::lock_guard lock(mu_);
      all.swap(threads_);
    }
    for (auto& [id, t] : all) t.join();
  }

 private:
  std::mutex mu_;
  std::map<unsigned long, std::thread> threads_;
  std::vector<unsigned long> done_;
  unsigned long next_ = 0;
};

}  // namespace

struct GuardedServer::Connection {
  GuardedServer* server = nullptr;
  platform::SocketHandle socket = -1;
  std::string client;  // the peer's address
  int state = kWaiting;
  bool ended = false;  // closed by the server
  std::function<void()> end;
  // Owner thread only.
  bool closeAfter = false;
  bool overBudget = false;
};

namespace {

thread_local GuardedServer::Connection* t_current = nullptr;

// The request side of a connection: buffered reads under the request's
// deadline and byte budget; writes that give up on a peer that takes nothing.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(GuardedServer::Connection& c, const ServerLimits& limits)
      : c_(c), limits_(limits) {}

  void beginRequest() {
    deadline_ = SteadyClock::now() + limits_.requestDeadline;
    budget_ = limits_.requestBytes;
  }
  bool hasBuffered() const { return at_ < size_; }

  bool is_readable() const override {
    return hasBuffered() || platform::waitReadable(c_.socket, deadline_);
  }
  // A stalled or closed peer shows when a write fails.
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (!hasBuffered()) {
      if (budget_ == 0) {
        c_.overBudget = true;
        return -1;
      }
      const long n =
          platform::receiveSome(c_.socket, buffer_, std::min(sizeof buffer_, budget_), deadline_);
      if (n <= 0) return n;
      budget_ -= static_cast<size_t>(n);
      at_ = 0;
      size_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, size_ - at_);
    std::memcpy(ptr, buffer_ + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t sent = 0;
    while (sent < size) {
      const long n = platform::sendSome(c_.socket, ptr + sent, size - sent,
                                        SteadyClock::now() + limits_.writeStall);
      if (n < 0) return -1;
      sent += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    std::tie(ip, port) = platform::socketAddress(c_.socket, true);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    std::tie(ip, port) = platform::socketAddress(c_.socket, false);
  }
  socket_t socket() const override { return c_.socket; }

 private:
  GuardedServer::Connection& c_;
  const ServerLimits& limits_;
  SteadyClock::time_point deadline_ = SteadyClock::now();
  size_t budget_ = 0;
  char buffer_[4096];
  size_t at_ = 0, size_ = 0;
};

}  // namespace

GuardedServer::GuardedServer(ServerLimits limits) : limits_(limits) {
  new_task_queue = [] { return new ThreadPerConnection; };
}

GuardedServer::~GuardedServer() = default;

int GuardedServer::bindToAnyPort(const std::string& host) {
  const int port = bind_to_any_port(host);
  if (port > 0) platform::widenListenQueue(svr_sock_);
  return port;
}

void GuardedServer::closeConnections() {
  std::lock_guard lock(mu_);
  closing_ = true;
  for (auto& c : open_) {
    if (!c->ended && c->state != kCalling) endLocked(*c);
  }
}

void GuardedServer::endLocked(Connection& c) {
  c.ended = true;
  if (c.end) c.end();
  platform::shutdownSocket(c.socket);
}

std::shared_ptr<GuardedServer::Connection> GuardedServer::admit(socket_t socket) {
  auto c = std::make_shared<Connection>();
  c->server = this;
  c->socket = socket;
  c->client = platform::socketAddress(socket, true).first;
  std::lock_guard lock(mu_);
  if (closing_) return nullptr;
  // Room for the newcomer: the oldest waiting connections of its client go
  // first, then the oldest of all. A real client sends its request as soon
  // as it connects; one that holds a connection without finishing a request
  // is the one to lose it.
  auto endOldestWaiting = [&](const std::string* client, size_t keep) {
    size_t n = 0;
    for (auto& o : open_) {
      if (!o->ended && o->state <= kReading && (!client || o->client == *client)) ++n;
    }
    for (auto it = open_.begin(); n > keep && it != open_.end(); ++it) {
      Connection& o = **it;
      if (o.ended || o.state > kReading || (client && o.client != *client)) continue;
      endLocked(o);
      --n;
    }
  };
  endOldestWaiting(&c->client, limits_.waitingPerClient - 1);
  endOldestWaiting(nullptr, limits_.waitingInAll - 1);
  open_.push_back(c);
  return c;
}

bool GuardedServer::enter(Connection& c, int state, std::function<void()> end) {
  std::lock_guard lock(mu_);
  if (c.ended) return false;
  c.end = std::move(end);
  if (closing_ && state != kCalling) {
    endLocked(c);
    return false;
  }
  c.state = state;
  if (state == kStreaming) {
    size_t n = 0;
    for (auto& o : open_) n += !o->ended && o->state == kStreaming;
    for (auto it = open_.begin(); n > limits_.streams && it != open_.end(); ++it) {
      if ((*it)->ended || (*it)->state != kStreaming || it->get() == &c) continue;
      endLocked(**it);
      --n;
    }
  }
  return !c.ended;
}

void GuardedServer::remove(Connection& c) {
  std::lock_guard lock(mu_);
  // Before the socket is closed: its number may be reused at once, and
  // nothing may shut down a stranger's connection by it.
  open_.remove_if([&](const auto& o) { return o.get() == &c; });
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  if (auto c = admit(sock)) {
    ConnectionStream stream(*c, limits_);
    t_current = c.get();
    while (enter(*c, kWaiting)) {
      if (!stream.hasBuffered() &&
          !platform::waitReadable(sock, SteadyClock::now() + limits_.idleWait))
        break;
      if (!enter(*c, kReading)) break;
      stream.beginRequest();
      bool closed = false;
      const bool ok = process_request(stream, false, closed, [](httplib::Request&) {});
      if (!ok || closed || c->closeAfter || c->overBudget) break;
    }
    // A body left unread: the peer may still be sending it.
    if ((c->closeAfter || c->overBudget) && enter(*c, kWaiting))
      platform::drainSocket(sock, limits_.drain);
    t_current = nullptr;
    remove(*c);
  }
  platform::shutdownSocket(sock);
  platform::closeSocket(sock);
  return true;
}

void GuardedServer::requestRead() {
  if (t_current) t_current->server->enter(*t_current, kCalling);
}

bool GuardedServer::streaming(std::function<void()> end) {
  if (!t_current) return true;
  if (t_current->server->enter(*t_current, kStreaming, end)) return true;
  end();
  return false;
}

void GuardedServer::closeAfterAnswer() {
  if (t_current) t_current->closeAfter = true;
}

bool GuardedServer::overBudget() { return t_current && t_current->overBudget; }

}  // namespace dalvo
