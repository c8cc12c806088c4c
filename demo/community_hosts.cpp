#include "demo/community_hosts.h"

#include "demo/routes.h"

namespace dalvo::demo {

Status CommunityHosts::start(const DemoState& state, std::uint64_t cdnBytesPerSecond) {
  const DemoFolder& f = state.folder();
  server_ = std::make_unique<httplib::SSLServer>(f.certFile().c_str(), f.keyFile().c_str());
  if (!server_->is_valid()) return fail("HTTPS server: certificate not loaded");
  addStatusRoutes(*server_, state);
  addCdnRoutes(*server_, f.archive(), cdnBytesPerSecond);
  addMetricsRoutes(*server_, state);
  addDiscordRoutes(*server_);
  addReleaseRoutes(*server_);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return fail("HTTPS server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Status::OK();
}

CommunityHosts::~CommunityHosts() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace dalvo::demo
