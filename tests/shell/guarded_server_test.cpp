// The browser shell's HTTP server with small limits, so that deadlines and
// bounds show within a test.
#include "shell/guarded_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/raw_client.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

class GuardedServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits) {
    server_ = std::make_unique<GuardedServer>(limits);
    server_->Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    port_ = server_->bindToAnyPort("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    if (!server_) return;
    server_->closeConnections();
    server_->stop();
    thread_.join();
  }

  std::unique_ptr<GuardedServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(GuardedServerTest, AHeadThatTricklesInIsCutOffAtTheDeadline) {
  ServerLimits limits;
  limits.requestDeadline = 300ms;
  start(limits);
  RawClient c(port_);
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n"));
  // A byte at a time, never idle long: only a deadline for the whole head ends it.
  bool cut = false;
  for (int i = 0; i < 300 && !cut; ++i) {
    cut = !c.send("X") || (c.readToEnd(100ms), c.ended());
  }
  EXPECT_TRUE(cut);
}

// A request answered: the connection is then known to the server, and idle.
bool served(RawClient& c) {
  return c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n") &&
         c.readToEnd(std::chrono::seconds(30), "\r\n\r\nok").find("ok") != std::string::npos;
}

TEST_F(GuardedServerTest, AClientsOldestWaitingConnectionMakesRoomForItsNewest) {
  ServerLimits limits;
  limits.waitingPerClient = 2;
  limits.idleWait = 60s;
  start(limits);
  // One after the other: the server learns of a connection on its own thread.
  RawClient first(port_);
  ASSERT_TRUE(served(first));
  RawClient second(port_);
  ASSERT_TRUE(served(second));
  RawClient third(port_);
  first.readToEnd(30s);
  EXPECT_TRUE(first.ended());
  EXPECT_TRUE(served(third));
  EXPECT_TRUE(served(second));
}

TEST_F(GuardedServerTest, ClosingEndsIdleAndSlowConnectionsAtOnce) {
  start({});
  RawClient idle(port_), slow(port_);
  ASSERT_TRUE(served(idle));  // and kept for the next request
  ASSERT_TRUE(served(slow));
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\n"));
  server_->closeConnections();
  idle.readToEnd(30s);
  slow.readToEnd(30s);
  EXPECT_TRUE(idle.ended());
  EXPECT_TRUE(slow.ended());
}

}  // namespace
}  // namespace dalvo
