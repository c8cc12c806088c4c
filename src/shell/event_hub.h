// Fan-out of events to the browser shell's Server-Sent-Event streams. Each
// stream has its own queue; a slow reader never blocks the application.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dalvo {

class EventHub {
 public:
  class Subscription {
   public:
    // The next framed event, or nothing after wait elapsed (a keep-alive is
    // due) or once the hub is closed (check closed()).
    std::optional<std::string> next(std::chrono::milliseconds wait);
    bool closed();

   private:
    friend class EventHub;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool closed_ = false;
  };

  // Events whose latest value is state rather than news: a new stream gets
  // that value first, so a page that connects after the event still sees it.
  explicit EventHub(std::vector<std::string> stickyEvents = {})
      : sticky_(std::move(stickyEvents)) {}

  // A new stream; it receives the sticky values, then every event published from now on.
  std::shared_ptr<Subscription> subscribe();
  // Ends the stream (a reader waiting in next() wakes); again is harmless.
  void unsubscribe(const std::shared_ptr<Subscription>& sub);

  // Frames "event: <name>\ndata: <json>\n\n" and queues it on every stream.
  void publish(const std::string& event, const std::string& jsonPayload);

  // Ends every stream; later subscriptions start closed.
  void close();

 private:
  static constexpr size_t kMaxQueued = 1024;  // a stalled reader loses the oldest

  std::mutex mu_;
  std::vector<std::shared_ptr<Subscription>> subs_;
  const std::vector<std::string> sticky_;
  std::vector<std::pair<std::string, std::string>> latest_;  // sticky event -> its last frame
  bool closed_ = false;
};

}  // namespace dalvo
