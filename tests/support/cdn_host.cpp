/*
 * Serves stored bodies and disk files over HTTPS on the loopback address, and misbehaves on
 * request, path by path, so that a downloader can be tested against a faulty CDN. An accept thread
 * polls the listener and starts a worker thread per connection; the worker reads one request,
 * answers it and closes. Test code fills the items and faults, possibly while requests run, so
 * these, the request log and the worker list share one mutex. A worker copies its item and fault
 * under that mutex and sends without it, so a slow transfer blocks nobody and later changes don't
 * affect it.
 */
#include "support/cdn_host.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/loopback_socket.h"
#include "support/tls_host.h"

namespace dalvo::testing {
namespace {

// Also the grain of the slowMs pause and of the check for shutdown, both of which happen once per
// piece.
constexpr std::size_t kPiece = 64 * 1024;

bool writeAll(SSL* ssl, const char* data, std::size_t n) {
  while (n > 0) {
    // SSL_write takes its length as an int, so a large buffer goes out in steps of at most 1 MiB.
    int w = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

// The server's own certificate doubles as the CA file a client has to trust.
const std::string& CdnHost::caFile() { return TlsHost::certificate().first; }

CdnHost::CdnHost() {
  const auto& [cert, key] = TlsHost::certificate();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("CDN fake: cannot load the certificate");
  ctx_ = ctx;
  listener_ = loopback::listenTcp(&port_);
  // Started last, because the loop reads the listener and its workers read the TLS context.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

CdnHost::~CdnHost() {
  stopping_ = true;
  // Joined before the workers are collected, so that none can be added afterwards.
  acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock but joined without it: a worker needs the same mutex to look up its
    // item, and joining while holding it would deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  loopback::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string CdnHost::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

void CdnHost::put(const std::string& path, std::string body, std::string lastModified,
                  std::string etag) {
  std::lock_guard lock(mu_);
  items_[path] =
      Item{std::move(body), "", std::move(lastModified), std::move(etag), "application/zip", false};
}

// Keeps only the path: the file is opened and measured anew for a request, so it must still exist
// then.
void CdnHost::putFile(const std::string& path, std::string diskPath, std::string lastModified) {
  std::lock_guard lock(mu_);
  items_[path] =
      Item{"", std::move(diskPath), std::move(lastModified), "", "application/zip", false};
}

void CdnHost::page(const std::string& path, std::string html) {
  std::lock_guard lock(mu_);
  items_[path] = Item{std::move(html), "", "", "", "text/html", true};
}

// Replaces an earlier fault for the path, including what was left of its count.
void CdnHost::faults(const std::string& path, CdnFaults f) {
  std::lock_guard lock(mu_);
  faults_[path] = f;
}

std::vector<CdnRequest> CdnHost::requests() {
  std::lock_guard lock(mu_);
  return seen_;
}

// Compares the path exactly as the request line gave it, query string included.
int CdnHost::count(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](const CdnRequest& r) {
    return r.method == method && r.path == path;
  }));
}

void CdnHost::acceptLoop() {
  while (!stopping_) {
    // The short wait bounds how long the destructor waits for this thread to notice stopping_.
    if (!loopback::readable(listener_, std::chrono::milliseconds(50))) continue;
    const loopback::Socket connection = loopback::accept(listener_);
    if (connection == loopback::kNoSocket) continue;
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, connection] { serve(connection); });
  }
}

void CdnHost::serve(loopback::Socket connection) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  // OpenSSL takes a SOCKET as an int on Windows; its values fit.
  SSL_set_fd(ssl, static_cast<int>(connection));
  // Ends the connection, which this worker owns; every way out of serve must run it exactly once.
  auto done = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    loopback::close(connection);
  };
  if (SSL_accept(ssl) != 1) return done();
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return done();
    head.append(buf, static_cast<std::size_t>(n));
  }
  CdnRequest req;
  {
    auto lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    // First and last space: "GET /a.zip HTTP/1.1" has them at 3 and 10, which gives the path
    // "/a.zip".
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = lineEnd + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      if (end == pos || end == std::string::npos) break;
      std::string h = head.substr(pos, end - pos);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string value = h.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        const std::string name = lower(h.substr(0, colon));
        if (name == "range") req.range = value;
        if (name == "if-range") req.ifRange = value;
      }
      pos = end + 2;
    }
  }

  Item item;
  CdnFaults f;
  bool found = false;
  {
    std::lock_guard lock(mu_);
    // Logged before any answer goes out, so a client that has its response finds the request
    // counted, even one answered by a fault or 404.
    seen_.push_back(req);
    if (auto it = items_.find(req.path); it != items_.end()) {
      item = it->second;
      found = true;
    }
    if (auto it = faults_.find(req.path); it != faults_.end()) {
      // A negative count lasts for good, zero is off. With 2, the next two requests for the path
      // get the fault, HEAD included, and the third is served normally.
      if (it->second.times != 0) {
        f = it->second;
        if (it->second.times > 0) --it->second.times;
      }
    }
  }
  const bool head_ = req.method == "HEAD";
  auto simple = [&](int status, const char* reason) {
    std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    writeAll(ssl, r.data(), r.size());
    done();
  };
  // Status and redirect faults come before the lookup result, so they also work for a path that
  // has no item.
  if (f.status) return simple(f.status, "Fault");
  if (f.redirectTo) {
    std::string r = std::string("HTTP/1.1 302 Found\r\nLocation: ") + f.redirectTo +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    writeAll(ssl, r.data(), r.size());
    return done();
  }
  if (!found) return simple(404, "Not Found");
  if (head_ && f.refuseHead) return simple(405, "Method Not Allowed");

  std::int64_t size = 0;
  std::ifstream disk;
  if (!item.diskPath.empty()) {
    disk.open(item.diskPath, std::ios::binary);
    disk.seekg(0, std::ios::end);
    size = disk.tellg();
  } else {
    size = static_cast<std::int64_t>(item.body.size());
  }

  std::int64_t start = 0;
  bool ranged = false;
  // The rest only while the client's validator still names this file.
  const bool stillSame = req.ifRange.empty() || req.ifRange == item.etag ||
                         (!item.lastModified.empty() && req.ifRange == item.lastModified);
  // Otherwise the whole body goes out with 200, as for a server that doesn't support ranges or a
  // file that has changed.
  if (!item.html && !f.ignoreRange && stillSame && req.range.rfind("bytes=", 0) == 0) {
    std::string spec = req.range.substr(6);
    auto dash = spec.find('-');
    std::int64_t first = std::stoll(spec.substr(0, dash));
    std::string lastText = spec.substr(dash + 1);
    // The last byte is inclusive and capped at the end of the file: for 1000 bytes,
    // "bytes=900-5000" gives 900 to 999.
    std::int64_t last =
        lastText.empty() ? size - 1 : std::min<std::int64_t>(std::stoll(lastText), size - 1);
    if (first >= size) {
      std::string r = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                      std::to_string(size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      writeAll(ssl, r.data(), r.size());
      return done();
    }
    start = first;
    // From here size is an exclusive end offset, not a length: "bytes=200-299" gives start 200 and
    // size 300, hence a Content-Length of 100.
    size = last + 1;  // end of the slice
    ranged = true;
  }
  // The stream still stands at the end from measuring, so tellg gives the full size; this must
  // stay ahead of the seeks in the send loop.
  std::int64_t total = !item.diskPath.empty() ? static_cast<std::int64_t>(disk.tellg())
                                              : static_cast<std::int64_t>(item.body.size());
  // A shift moves the first byte sent and the one named in Content-Range, but not below 0: start 5
  // with shift -10 sends from 0.
  std::int64_t sendFrom = std::max<std::int64_t>(0, start + (ranged ? f.shiftRange : 0));
  std::string r = std::string("HTTP/1.1 ") + (ranged ? "206 Partial Content" : "200 OK") + "\r\n";
  r += "Content-Type: " + item.type + "\r\n";
  if (!f.noLength) r += "Content-Length: " + std::to_string(size - start) + "\r\n";
  if (ranged && !f.noContentRange)
    r += "Content-Range: bytes " + std::to_string(sendFrom) + "-" + std::to_string(size - 1) + "/" +
         std::to_string(total) + "\r\n";
  if (!item.html) r += "Accept-Ranges: bytes\r\n";
  if (!item.lastModified.empty()) r += "Last-Modified: " + item.lastModified + "\r\n";
  if (!item.etag.empty()) r += "ETag: " + item.etag + "\r\n";
  r += "Connection: close\r\n\r\n";
  // HEAD gets the same headers as GET and stops here.
  if (!writeAll(ssl, r.data(), r.size()) || head_) return done();

  std::int64_t sent = 0, pos = sendFrom;
  std::string piece;
  // Checking stopping_ lets the destructor end a long or slowed transfer early.
  while (pos < size && !stopping_) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(kPiece, size - pos));
    // Counts body bytes of this response, not file offsets. With 100000, pieces of 65536 and 34464
    // go out, then n is 0 and the connection closes short of the announced length. Zero sends
    // headers only; a negative value means no cut.
    if (f.cutAfter >= 0) n = static_cast<std::size_t>(std::min<std::int64_t>(n, f.cutAfter - sent));
    if (n == 0) break;
    if (!item.diskPath.empty()) {
      piece.resize(n);
      disk.seekg(pos);
      disk.read(piece.data(), static_cast<std::streamsize>(n));
    } else {
      piece.assign(item.body, static_cast<std::size_t>(pos), n);
    }
    if (!writeAll(ssl, piece.data(), n)) break;
    sent += static_cast<std::int64_t>(n);
    pos += static_cast<std::int64_t>(n);
    if (f.slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.slowMs));
  }
  done();
}

}  // namespace dalvo::testing
