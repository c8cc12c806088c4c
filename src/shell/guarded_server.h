// The HTTP server under the browser shell: cpp-httplib's request handling on
// connections that this server owns, so that no local process can hold it
// up. Every connection has its own thread (a slow one never starves the
// others); a request's head and body must arrive within a deadline and a
// byte budget; a client has a bounded number of connections waiting for or
// sending a request, and an event stream is ended when too many are open
// (the oldest go first in both cases); stopping closes every connection that
// is not in the middle of a call at once.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace dalvo {

struct ServerLimits {
  std::chrono::milliseconds requestDeadline{10000};  // head and body of one request
  std::chrono::milliseconds idleWait{2000};          // for the next request on a connection
  std::chrono::milliseconds writeStall{10000};       // a peer that takes no bytes
  std::chrono::milliseconds drain{2000};  // for the rest of an unread body after the answer
  std::size_t requestBytes = (1 << 20) + (64 << 10);  // head and body, as sent
  std::size_t waitingPerClient = 16;
  std::size_t waitingInAll = 64;
  std::size_t streams = 16;
};

class GuardedServer final : public httplib::Server {
 public:
  explicit GuardedServer(ServerLimits limits = {});
  ~GuardedServer() override;

  // bind_to_any_port with room in the listening queue for a burst of
  // connections: the port, or -1.
  int bindToAnyPort(const std::string& host);

  // Closes every connection that is idle, still sending its request or
  // streaming, and every one accepted from now on; calls under way finish
  // and answer. Then stop() ends the accept loop, which waits for them.
  void closeConnections();

  // For the handlers, about the connection of the request being handled:
  // the request has been read, what follows is the call and its answer,
  // which closing lets finish.
  static void requestRead();
  // The answer streams for as long as the peer listens; end() makes it stop
  // when the server closes the connection. False when it is closed already.
  static bool streaming(std::function<void()> end);
  // The connection closes after this answer (a body was left unread).
  static void closeAfterAnswer();
  // The request went over the byte budget of one request.
  static bool overBudget();

  struct Connection;

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::shared_ptr<Connection> admit(socket_t socket);
  // Moves c to state; false when c is to end instead.
  bool enter(Connection& c, int state, std::function<void()> end = {});
  void endLocked(Connection& c);
  void remove(Connection& c);

  const ServerLimits limits_;
  std::mutex mu_;
  std::list<std::shared_ptr<Connection>> open_;  // oldest first
  bool closing_ = false;
};

}  // namespace dalvo
