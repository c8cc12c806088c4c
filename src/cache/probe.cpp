#include "cache/probe.h"

#include <re2/re2.h>

#include <charconv>
#include <chrono>
#include <cstdio>

#include "base/http.h"
#include "base/textutil.h"

namespace dalvo::cache {
namespace {

using namespace std::chrono_literals;

constexpr auto kProbeTimeout = 15s;
constexpr std::size_t kPageLimit = 4 * 1024 * 1024;

const RE2& reBin() {
  static const RE2 re(R"(download/\?file=bin&(?:amp;)?v=(\d+))");
  return re;
}
const RE2& reExe() {
  static const RE2 re(R"(download/\?file=exe&(?:amp;)?v=(\d+))");
  return re;
}

std::string header(const http::Response& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

std::optional<long long> parseInt(std::string_view s) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The Content-Length of an answer; -1 when it carries none.
long long contentLength(const http::Response& r) {
  auto v = parseInt(text::trim(header(r, "content-length")));
  return v ? *v : -1;
}

http::Request request(const std::string& url, std::stop_token stop) {
  http::Request req;
  req.url = url;
  req.stop = stop;
  req.timeout = kProbeTimeout;
  return req;
}

// The answer's validators, kept for the download's resume.
void takeValidators(const http::Response& r, CacheInfo& info) {
  info.etag = std::string(text::trim(header(r, "etag")));
  const std::string modified(text::trim(header(r, "last-modified")));
  info.lastModified = http::parseDate(modified) ? modified : std::string();
}

void takeVersion(const http::Response& r, CacheInfo& info) {
  takeValidators(r, info);
  if (auto t = http::parseDate(header(r, "last-modified"))) {
    info.updated = *t * 1000;
    info.binVersion = versionFromTime(*t);
    return;
  }
  const std::string etag = header(r, "etag");
  std::string_view tag = etag;
  if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  while (!tag.empty() && tag.front() == '"') tag.remove_prefix(1);
  while (!tag.empty() && tag.back() == '"') tag.remove_suffix(1);
  if (!tag.empty()) info.binVersion = std::string(tag.substr(0, 12));
}

void probePage(const std::string& address, const std::string& cdnBase, CacheInfo& info,
               std::stop_token stop) {
  http::Request req = request(address, stop);
  req.maxBody = kPageLimit;
  auto page = http::fetch(req);
  if (!page) {
    info.error = page.error();
    return;
  }
  if (page->status != 200) {
    info.error = "CDN membalas HTTP " + std::to_string(page->status);
    return;
  }
  std::string bin, exe;
  if (!RE2::PartialMatch(page->body, reBin(), &bin)) {
    info.error = "versi cache tidak ditemukan di halaman CDN";
    return;
  }
  info.binVersion = bin;
  info.binUrl = cdnBase + "/download/?file=bin&v=" + bin;
  if (RE2::PartialMatch(page->body, reExe(), &exe)) {
    info.exeVersion = exe;
    info.exeUrl = cdnBase + "/download/?file=exe&v=" + exe;
  }
  http::Request head = request(info.binUrl, stop);
  head.head = true;
  if (auto h = http::fetch(head)) {
    info.size = contentLength(*h);
    takeValidators(*h, info);
    if (auto t = http::parseDate(header(*h, "last-modified"))) info.updated = *t * 1000;
  }
  info.ok = true;
}

}  // namespace

bool isZipURL(const std::string& address) {
  std::string s = text::toLower(text::trim(address));
  s = s.substr(0, s.find_first_of("?#"));
  return s.size() >= 4 && text::endsWith(s, ".zip");
}

std::string versionFromTime(long long unixSeconds) {
  using namespace std::chrono;
  const sys_seconds t{seconds{unixSeconds}};
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss clock{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d.%02u.%02u-%02d%02d", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()));
  return buf;
}

CacheInfo probeSource(const std::string& rawAddress, const std::string& cdnBase,
                      std::stop_token stop) {
  CacheInfo info;
  const std::string address(text::trim(rawAddress));
  if (!isZipURL(address)) {
    probePage(address, cdnBase, info, stop);
    return info;
  }
  info.isZip = true;
  info.binUrl = address;
  info.binVersion = "zip";

  http::Request headReq = request(address, stop);
  headReq.head = true;
  auto head = http::fetch(headReq);
  if (head && head->status == 200 && contentLength(*head) > 0) {
    info.size = contentLength(*head);
    takeVersion(*head, info);
    info.ok = true;
    return info;
  }

  // Servers that refuse HEAD often still honour a one-byte range.
  http::Request rangeReq = request(address, stop);
  rangeReq.headers = {{"Range", "bytes=0-0"}};
  rangeReq.maxBody = 0;
  if (auto ranged = http::fetch(rangeReq)) {
    if (ranged->status == 206) {
      std::string cr = header(*ranged, "content-range");
      auto slash = cr.rfind('/');
      if (slash != std::string::npos) {
        auto total = parseInt(text::trim(std::string_view(cr).substr(slash + 1)));
        if (total && *total > 0) info.size = *total;
      }
    } else if (ranged->status == 200) {
      if (contentLength(*ranged) > 0) info.size = contentLength(*ranged);
    }
    takeVersion(*ranged, info);
    if (info.size > 0) {
      info.ok = true;
      info.error.clear();
      return info;
    }
  }

  if (!head) {
    info.error = head.error();
    return info;
  }
  if (head->status != 200) {
    info.error = "Server cache membalas HTTP " + std::to_string(head->status);
    return info;
  }
  probePage(address, cdnBase, info, stop);
  return info;
}

}  // namespace dalvo::cache
