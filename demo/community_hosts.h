// The community's outside hosts on one HTTPS server on 127.0.0.1 (the demo's
// certificate): status host, cache CDN, statistics site, Discord's API and
// icons, the releases API. Serves from start() until destroyed.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "demo/state.h"

namespace dalvo::demo {

class CommunityHosts {
 public:
  CommunityHosts() = default;
  ~CommunityHosts();
  CommunityHosts(const CommunityHosts&) = delete;
  CommunityHosts& operator=(const CommunityHosts&) = delete;

  Status start(const DemoState& state, std::uint64_t cdnBytesPerSecond);
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace dalvo::demo
