#include "shell/event_hub.h"

#include <algorithm>

namespace dalvo {

std::optional<std::string> EventHub::Subscription::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  std::string frame = std::move(queue_.front());
  queue_.pop_front();
  return frame;
}

bool EventHub::Subscription::closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
  auto sub = std::make_shared<Subscription>();
  std::lock_guard lock(mu_);
  if (closed_) {
    sub->closed_ = true;
    return sub;
  }
  for (const auto& [event, frame] : latest_) sub->queue_.push_back(frame);
  subs_.push_back(sub);
  return sub;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& sub) {
  {
    std::lock_guard lock(mu_);
    subs_.erase(std::remove(subs_.begin(), subs_.end(), sub), subs_.end());
  }
  std::lock_guard subLock(sub->mu_);
  sub->closed_ = true;
  sub->cv_.notify_all();
}

void EventHub::publish(const std::string& event, const std::string& jsonPayload) {
  const std::string frame = "event: " + event + "\ndata: " + jsonPayload + "\n\n";
  std::lock_guard lock(mu_);
  if (std::find(sticky_.begin(), sticky_.end(), event) != sticky_.end()) {
    auto it = std::find_if(latest_.begin(), latest_.end(),
                           [&](const auto& e) { return e.first == event; });
    if (it == latest_.end())
      latest_.emplace_back(event, frame);
    else
      it->second = frame;
  }
  for (auto& sub : subs_) {
    {
      std::lock_guard subLock(sub->mu_);
      if (sub->queue_.size() >= kMaxQueued) sub->queue_.pop_front();
      sub->queue_.push_back(frame);
    }
    sub->cv_.notify_one();
  }
}

void EventHub::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto& sub : subs_) {
    {
      std::lock_guard subLock(sub->mu_);
      sub->closed_ = true;
    }
    sub->cv_.notify_all();
  }
  subs_.clear();
}

}  // namespace dalvo
