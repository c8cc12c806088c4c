// The self-update download's test host and fixture, shared by
// fetch_file_test.cpp and fetch_file_linux_test.cpp.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "base/textutil.h"
#include "core/status.h"
#include "support/env.h"
#include "support/tls_host.h"
#include "update/fetch_file.h"

namespace dalvo::testing {

inline constexpr std::int64_t kLimit = kUpdateSizeLimit;

// The byte at offset i of every generated body: no fixture on disk, and not
// all zeros, so a misplaced chunk changes the digest.
inline char bodyByte(std::int64_t i) { return static_cast<char>((i * 7 + i / 65536) & 0xff); }

inline std::string generated(std::int64_t offset, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t k = 0; k < n; ++k) s[k] = bodyByte(offset + static_cast<std::int64_t>(k));
  return s;
}

inline std::string sha256Hex(std::int64_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (std::int64_t off = 0; off < size; off += 1 << 20) {
    std::string part =
        generated(off, static_cast<std::size_t>(std::min<std::int64_t>(1 << 20, size - off)));
    EVP_DigestUpdate(ctx, part.data(), part.size());
  }
  unsigned char md[32];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  return text::hex(std::string_view(reinterpret_cast<const char*>(md), n));
}

// Steady time moves 50 ms at every look, so the report pacing is seen
// without waiting.
class TickingClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wallNow() override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steadyNow() override {
    return std::chrono::steady_clock::time_point{} + ticks_++ * std::chrono::milliseconds(50);
  }
  bool sleepFor(std::chrono::milliseconds, std::stop_token st) override {
    return !st.stop_requested();
  }

 private:
  std::atomic<long> ticks_{0};
};

// One host for all cases. /body/<size>[/chunked] serves a generated body of
// that size (announced, or chunked without a length); /hops/<n> redirects n
// times before the small body; /away redirects to a host the rule does not
// trust; /cut announces more than it sends.
class UpdateHost {
 public:
  UpdateHost() {
    auto& s = tls_.server();
    s.Get(R"(/body/(\d+)(/chunked)?)", [](const httplib::Request& req, httplib::Response& res) {
      const std::int64_t size = std::stoll(req.matches[1]);
      auto provide = [size](std::size_t offset, httplib::DataSink& sink) {
        std::int64_t left = size - static_cast<std::int64_t>(offset);
        if (left <= 0) {
          sink.done();
          return true;
        }
        std::string part =
            generated(static_cast<std::int64_t>(offset),
                      static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 18)));
        return sink.write(part.data(), part.size());
      };
      if (req.matches[2].length() > 0) {
        res.set_chunked_content_provider("application/octet-stream", provide);
      } else {
        res.set_content_provider(
            static_cast<std::size_t>(size), "application/octet-stream",
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              return provide(offset, sink);
            });
      }
    });
    s.Get(R"(/hops/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_redirect(n <= 1 ? "/body/1000" : "/hops/" + std::to_string(n - 1));
    });
    s.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://localhost:" + std::to_string(tls_.port()) + "/body/1000");
    });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1 << 20, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // drops the connection
                                 std::string part = generated(0, 4096);
                                 return sink.write(part.data(), part.size());
                               });
    });
    tls_.start();
  }
  std::string url(const std::string& path) const { return tls_.url(path); }
  std::string statusURL() const { return tls_.url("/launcher.json"); }
  int port() const { return tls_.port(); }

 private:
  TlsHost tls_;
};

struct FetchCase {
  const char* name;
  std::string path;    // on the host; "untrusted:" + path for the same host by an untrusted name
  std::int64_t size;   // of the body served; -1: no body checked
  std::string digest;  // "good", "GOOD" (upper case, spaces around) or a literal
  std::string error;   // empty: success; a trailing '*' matches as a prefix
  bool announced = true;
};

class FetchFile : public ::testing::TestWithParam<FetchCase> {
 protected:
  static void SetUpTestSuite() {
    caEnv_ = new ScopedEnv({{"DALVO_CA_FILE", TlsHost::certificate().first}});
    host_ = new UpdateHost;
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
    delete caEnv_;  // a later test's children must not inherit it
    caEnv_ = nullptr;
  }
  void SetUp() override {
    const std::string status = host_->statusURL();
    trusted = [status](const std::string& a, bool redirect) {
      return trustedForStatusHost(a, redirect, status);
    };
  }

  TrustRule trusted;  // the rule against the test's status host
  static inline UpdateHost* host_ = nullptr;
  static inline ScopedEnv* caEnv_ = nullptr;
};

}  // namespace dalvo::testing
