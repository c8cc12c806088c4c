#include "update/fetch_file.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/http.h"
#include "base/textutil.h"
#include "core/status.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace dalvo {
namespace {

std::optional<std::int64_t> announcedLength(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("content-length");
  if (it == headers.end()) return std::nullopt;
  std::int64_t n = 0;
  const std::string& v = it->second;
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  for (char c : v) n = n * 10 + (c - '0');
  return n;
}

// One download in flight: the file, the digest and the reasons a stop was asked for.
struct Download {
  Download(Clock& c, const TrustRule& t, const UpdateReport& r, std::string dest)
      : clock(c), trusted(t), report(r), destination(std::move(dest)) {}

  Clock& clock;
  const TrustRule& trusted;
  const UpdateReport& report;
  std::string destination;
  // The new build grows at the destination itself (P.new, the updater's own
  // staging name), made afresh; it stays there only when the fetch succeeds.
  std::unique_ptr<platform::StagedFile> file;
  std::unique_ptr<platform::Sha256> digest;
  std::int64_t count = 0;
  std::int64_t total = -1;
  std::chrono::steady_clock::time_point began, lastReport;
  bool reported = false;
  int requests = 1;
  std::string refusal;  // why the download was stopped from here; empty: by the transport

  bool onResponse(long status, const std::map<std::string, std::string>& headers) {
    if (status != 200) {
      refusal = "gagal mengunduh update: HTTP " + std::to_string(status);
      return false;
    }
    if (auto n = announcedLength(headers)) total = *n;
    if (total > kUpdateSizeLimit) {
      refusal = "file update terlalu besar";
      return false;
    }
    auto f = platform::StagedFile::create(destination, 0755);
    if (!f) {
      refusal = "folder launcher tidak bisa ditulis: " + f.error();
      return false;
    }
    file = std::move(*f);
    began = lastReport = clock.steadyNow();
    return true;
  }

  bool onData(std::string_view chunk) {
    if (!file) {  // a body without the headers' go-ahead
      refusal = "gagal mengunduh update: jawaban tidak dikenal";
      return false;
    }
    count += static_cast<std::int64_t>(chunk.size());
    if (count > kUpdateSizeLimit) {
      refusal = "file update terlalu besar";
      return false;
    }
    digest->update(chunk);
    if (Status st = file->write(chunk); !st.ok()) {
      refusal = st.error();
      return false;
    }
    auto now = clock.steadyNow();
    if (!reported || now - lastReport > kUpdateReportEvery) {
      reported = true;
      lastReport = now;
      double secs = std::chrono::duration<double>(now - began).count();
      report({"downloading", count, total, secs > 0 ? count / secs : 0, ""});
    }
    return true;
  }

  bool allowRedirect(const std::string& next) {
    if (requests++ > kUpdateMaxRedirects) {
      refusal = "gagal mengunduh update: terlalu banyak redirect";
      return false;
    }
    if (!trusted(next, true)) {
      refusal = "gagal mengunduh update: redirect ke alamat yang tidak dipercaya";
      return false;
    }
    return true;
  }

  Status run(const std::string& address, const std::string& expected, std::stop_token stop) {
    auto sha = platform::Sha256::create();
    if (!sha) return fail("gagal mengunduh update: " + sha.error());
    digest = std::move(*sha);
    http::Request req;
    req.url = address;
    req.timeout = kUpdateFetchTimeout;
    req.stop = stop;
    req.allowRedirect = [this](const std::string& next) { return allowRedirect(next); };
    req.onResponse = [this](long status, const auto& headers) {
      return onResponse(status, headers);
    };
    req.onData = [this](std::string_view chunk) { return onData(chunk); };
    auto resp = http::fetch(req);
    if (!refusal.empty()) return fail(refusal);
    if (!resp) {
      if (file) return fail("unduhan terputus: " + resp.error());
      return fail("gagal mengunduh update: " + resp.error());
    }
    if (resp->status != 200)
      return fail("gagal mengunduh update: HTTP " + std::to_string(resp->status));
    if (!file) return fail("gagal mengunduh update: jawaban tidak dikenal");
    if (Status closed = file->finish(); !closed.ok()) return closed;
    report({"downloading", count, count, 0, ""});
    report({"verifying", 0, 0, 0, ""});
    if (digest->finishHex() != expected) return fail("checksum file update tidak cocok, update dibatalkan");
    return Status::OK();
  }
};

}  // namespace

void to_json(nlohmann::ordered_json& j, const UpdateProgress& p) {
  j = nlohmann::ordered_json{
      {"state", p.state}, {"done", p.done}, {"total", p.total}, {"speed", p.speed}};
  if (!p.error.empty()) j["error"] = p.error;
}

Status fetchFile(const std::string& address, const std::string& destination,
                 std::string_view expectedDigest, const TrustRule& trusted,
                 const UpdateReport& report, Clock& clock, std::stop_token stop) {
  const std::string expected = text::toLower(text::trim(expectedDigest));
  if (address.empty() || !trusted(address, false)) return fail("alamat download tidak dipercaya");
  Download d{clock, trusted, report, destination};
  Status st = d.run(address, expected, stop);
  if (st.ok()) {
    d.file->keep();
    return st;
  }
  d.file.reset();
  // Also a leftover of an earlier run when this one never got to make the file.
  std::error_code ec;
  std::filesystem::remove(destination, ec);
  return st;
}

}  // namespace dalvo
