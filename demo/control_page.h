// The demo's own small page on 127.0.0.1 (plain HTTP, a random token in its
// address like the launcher's browser shell): the status verdict to switch,
// the players per gate, the presence the launcher set, the links it opened.
//   GET  /?token=T                    the page
//   GET  /state?token=T               {"verdict","verdicts","players","presence","links"}
//   POST /verdict?token=T&value=V     switches the verdict
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

#include "base/result.h"
#include "demo/state.h"

namespace dalvo::demo {

class ControlPage {
 public:
  explicit ControlPage(DemoState& state);
  ~ControlPage();
  ControlPage(const ControlPage&) = delete;
  ControlPage& operator=(const ControlPage&) = delete;

  Status start();
  std::string url() const;

 private:
  bool allowed(const httplib::Request& req) const;

  DemoState& state_;
  std::string token_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace dalvo::demo
