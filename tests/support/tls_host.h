// An HTTPS server on 127.0.0.1 with a certificate made at test time (the
// demo's, through OpenSSL's library), for status hosts, CDNs and release
// hosts. Point the launcher at it with DALVO_CA_FILE=caFile() and the URL of
// url(path).
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace dalvo::testing {

class TlsHost {
 public:
  TlsHost();
  ~TlsHost();

  // REQUIRES: before start().
  httplib::SSLServer& server() { return *server_; }
  void start();

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  const std::string& caFile() const { return certFile_; }

  // The certificate for 127.0.0.1 and localhost, made once per test process.
  static const std::pair<std::string, std::string>& certificate();  // cert file, key file

 private:
  std::string certFile_, keyFile_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace dalvo::testing
