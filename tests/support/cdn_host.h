// The cache CDN on 127.0.0.1 over HTTPS (certificate of TlsHost): files
// served with byte ranges, HTML pages, and faults switched on per path: HEAD
// refused, ranges ignored, no length, a fixed status, the connection cut
// after N body bytes, a slow body, a range starting elsewhere, a 206 without
// its Content-Range, a redirect. A Range with an If-Range that no longer names
// the file is answered with the whole file, as HTTP says. Every request is
// recorded. Connections close after each answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace dalvo::testing {

struct CdnFaults {
  bool refuseHead = false;           // HEAD answers 405
  bool ignoreRange = false;          // 200 with the whole body even for a Range
  bool noLength = false;             // no Content-Length (body ends with the connection)
  int status = 0;                    // answer every request with this status and no body
  std::int64_t cutAfter = -1;        // close the connection after this many body bytes
  int slowMs = 0;                    // pause between 64 KiB pieces of the body
  std::int64_t shiftRange = 0;       // a 206 whose range starts this far off
  bool noContentRange = false;       // a 206 without Content-Range
  const char* redirectTo = nullptr;  // answer 302 with this Location
  int times = -1;                    // requests the faults apply to (-1: all); then none
};

struct CdnRequest {
  std::string method, path, range, ifRange;
};

class CdnHost {
 public:
  CdnHost();  // listening at once
  ~CdnHost();
  CdnHost(const CdnHost&) = delete;
  CdnHost& operator=(const CdnHost&) = delete;

  int port() const { return port_; }
  std::string base() const;  // https://127.0.0.1:port
  std::string url(const std::string& path) const { return base() + path; }
  static const std::string& caFile();

  // A file served with ranges; the body comes from memory or from a file on disk.
  void put(const std::string& path, std::string body, std::string lastModified = "",
           std::string etag = "");
  void putFile(const std::string& path, std::string diskPath, std::string lastModified = "");
  // An HTML page (no ranges).
  void page(const std::string& path, std::string html);
  void faults(const std::string& path, CdnFaults f);

  std::vector<CdnRequest> requests();
  int count(const std::string& method, const std::string& path);

 private:
  struct Item {
    std::string body, diskPath, lastModified, etag, type;
    bool html = false;
  };
  void acceptLoop();
  void serve(loopback::Socket connection);

  loopback::Socket listener_ = loopback::kNoSocket;
  int port_ = 0;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex mu_;
  std::map<std::string, Item> items_;
  std::map<std::string, CdnFaults> faults_;
  std::vector<CdnRequest> seen_;
  std::vector<std::thread> workers_;
};

}  // namespace dalvo::testing
