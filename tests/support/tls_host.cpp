#include "support/tls_host.h"

#include <stdexcept>

#include "demo/certificate.h"

namespace dalvo::testing {

const std::pair<std::string, std::string>& TlsHost::certificate() {
  static TempDir dir;
  static const std::pair<std::string, std::string> files = [] {
    std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    if (Status s = demo::makeCertificate(cert, key); !s.ok())
      throw std::runtime_error("no test certificate: " + s.error());
    return std::make_pair(cert, key);
  }();
  return files;
}

TlsHost::TlsHost() {
  const auto& [cert, key] = certificate();
  certFile_ = cert;
  keyFile_ = key;
  server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!server_->is_valid()) throw std::runtime_error("TLS server could not load its certificate");
}

void TlsHost::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("TLS server could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsHost::~TlsHost() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TlsHost::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace dalvo::testing
