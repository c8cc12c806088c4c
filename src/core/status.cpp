#include "core/status.h"

#include <curl/curl.h>
#include <re2/re2.h>

#include <charconv>
#include <memory>
#include <sstream>

#include "base/http.h"
#include "base/jsonread.h"
#include "base/textutil.h"
#include "base/version.h"
#include "core/hosts.h"
#include "platform/platform.h"

namespace dalvo {
namespace {

using OJson = nlohmann::ordered_json;

const RE2& reSHA256() {
  static const RE2 re("^[0-9a-f]{64}$");
  return re;
}

struct Verdict {
  const char* state;
  bool blocked;
  const char* title;
  const char* message;
};

constexpr Verdict kOffline{"offline", true, "Tidak Bisa Memeriksa Pembaruan",
                           "Launcher perlu terhubung ke internet untuk memeriksa versi. Periksa "
                           "koneksi kamu lalu coba lagi."};
constexpr Verdict kDisabled{"disabled", true, "Launcher Dinonaktifkan",
                            "Launcher sedang dinonaktifkan. Silakan coba lagi nanti."};
constexpr Verdict kMaintenance{
    "maintenance", true, "Sedang Maintenance",
    "Server sedang dalam perbaikan. Silakan kembali beberapa saat lagi."};
constexpr Verdict kForce{"force", true, "Update Wajib",
                         "Versi launcher kamu sudah tidak didukung. Download versi terbaru untuk "
                         "melanjutkan."};
constexpr Verdict kUpdate{"update", false, "Update Tersedia",
                          "Versi baru launcher sudah tersedia."};
constexpr Verdict kOk{"ok", false, "", ""};

struct ParsedURL {
  std::string scheme, host, normalised;
  bool hasUserInfo = false;
};

using URLPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string urlPart(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

std::optional<ParsedURL> parseURL(const std::string& address) {
  URLPtr u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, address.c_str(),
                         CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK)
    return std::nullopt;
  return ParsedURL{
      text::toLower(urlPart(u.get(), CURLUPART_SCHEME)),
      text::toLower(urlPart(u.get(), CURLUPART_HOST)), urlPart(u.get(), CURLUPART_URL),
      !urlPart(u.get(), CURLUPART_USER).empty() || !urlPart(u.get(), CURLUPART_PASSWORD).empty()};
}

bool isDomainOrSub(const std::string& host, const std::string& domain) {
  return host == domain || text::endsWith(host, "." + domain);
}

// The registrable base of a host: its last two labels, or three under the
// Indonesian second-level labels (kuldo.my.id, sekolah.sch.id, ...).
std::string registrableBase(const std::string& host) {
  std::vector<std::string_view> labels;
  std::string_view rest = host;
  for (size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1))
    labels.push_back(rest.substr(0, dot));
  labels.push_back(rest);
  if (labels.size() < 2) return {};
  size_t take = 2;
  if (labels.size() >= 3) {
    static const char* kSecondLevel[] = {"my", "co", "or", "go", "ac", "web", "sch"};
    std::string_view second = labels[labels.size() - 2];
    for (const char* s : kSecondLevel) {
      if (second == s) take = 3;
    }
  }
  std::string base;
  for (size_t i = labels.size() - take; i < labels.size(); ++i) {
    if (!base.empty()) base += '.';
    base += labels[i];
  }
  return base;
}

void readSection(const json::Json& j, LauncherSection& s) {
  json::beginObject(j);
  json::readField(j, "enabled", s.enabled);
  json::readField(j, "minimum_version", s.minimumVersion);
  json::readField(j, "latest_version", s.latestVersion);
  json::readField(j, "force_update", s.forceUpdate);
  json::readField(j, "maintenance", s.maintenance);
  json::readField(j, "download_url", s.downloadURL);
  json::readField(j, "sha256", s.sha256);
  json::readField(j, "linux_download_url", s.linuxDownloadURL);
  json::readField(j, "linux_sha256", s.linuxSha256);
  json::readField(j, "message", s.message);
  json::readField(j, "announcement", s.announcement);
}

}  // namespace

void to_json(OJson& j, const LauncherStatus& s) {
  j = OJson{{"state", s.state}, {"blocked", s.blocked}, {"title", s.title}, {"message", s.message}};
  if (!s.announcement.empty()) j["announcement"] = s.announcement;
  j["current"] = s.current;
  j["latest"] = s.latest;
  j["minimum"] = s.minimum;
  j["downloadUrl"] = s.downloadUrl;
  j["selfUpdate"] = s.selfUpdate;
}

LauncherStatus checkingStatus() {
  LauncherStatus s;
  s.state = "checking";
  s.blocked = true;
  s.title = "Memeriksa pembaruan";
  s.current = kVersion;
  return s;
}

LauncherStatus offlineStatus(const std::string& current) {
  LauncherStatus s;
  s.state = kOffline.state;
  s.blocked = kOffline.blocked;
  s.title = kOffline.title;
  s.message = kOffline.message;
  s.current = current;
  return s;
}

Result<LauncherSection> parseStatusDocument(std::string_view body) {
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  try {
    // One JSON value is decoded from the stream; anything after it is not read.
    // Values the launcher does not read may be anything the document's rules
    // allow: only the members read below must be valid.
    json::Json doc;
    std::istringstream in{json::neutraliseUnreadable(body)};
    in >> doc;
    if (!json::beginObject(doc)) return fail("objek \"launcher\" tidak ada");
    const json::Json* section = json::field(doc, "launcher");
    if (!section || section->is_null()) return fail("objek \"launcher\" tidak ada");
    LauncherSection s;
    readSection(*section, s);
    return s;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<LauncherSection> fetchRemote(const std::string& address,
                                    std::chrono::system_clock::time_point now,
                                    std::stop_token stop) {
  const long long unix =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  http::Request req;
  req.url =
      address + (address.find('?') == std::string::npos ? "?t=" : "&t=") + std::to_string(unix);
  req.headers = {{"Cache-Control", "no-cache"}};
  req.timeout = std::min<std::chrono::milliseconds>(kStatusClientTimeout, kStatusDeadline);
  req.maxBody = kStatusBodyLimit;
  req.stop = stop;
  auto resp = http::fetch(req);
  if (!resp) return fail(resp.error());
  if (resp->status != 200) return fail("HTTP " + std::to_string(resp->status));
  return parseStatusDocument(resp->body);
}

LauncherStatus decide(const std::string& current, const LauncherSection& doc, UpdateBuild build) {
  LauncherStatus s;
  s.current = current;
  s.downloadUrl = safeDownloadURL(doc.downloadURL);
  s.message = std::string(text::trim(doc.message));
  s.announcement = std::string(text::trim(doc.announcement));
  s.latest = doc.latestVersion;
  s.minimum = doc.minimumVersion;

  const bool belowMin =
      !doc.minimumVersion.empty() && compareVersions(current, doc.minimumVersion) < 0;
  const bool belowLatest =
      !doc.latestVersion.empty() && compareVersions(current, doc.latestVersion) < 0;
  const Verdict* v = &kOk;
  if (doc.enabled.has_value() && !*doc.enabled)
    v = &kDisabled;
  else if (doc.maintenance)
    v = &kMaintenance;
  else if (belowMin)
    v = &kForce;
  else if (doc.forceUpdate && belowLatest)
    v = &kForce;
  else if (belowLatest)
    v = &kUpdate;
  s.state = v->state;
  s.blocked = v->blocked;
  s.title = v->title;
  if (s.message.empty()) s.message = v->message;

  std::string digest = text::toLower(text::trim(doc.sha256));
  if (build == UpdateBuild::kLinux) {
    // The Windows build of download_url never runs on Linux: only the Linux
    // build's address and digest make a self-update, and its address is then
    // also the manual download.
    digest.clear();
    if (std::string linuxURL = safeDownloadURL(doc.linuxDownloadURL); !linuxURL.empty()) {
      s.downloadUrl = linuxURL;
      digest = text::toLower(text::trim(doc.linuxSha256));
    }
  }
  if (RE2::FullMatch(digest, reSHA256()) && !s.downloadUrl.empty() &&
      (s.state == "update" || s.state == "force")) {
    s.selfUpdate = true;
    s.sha256 = digest;
  }
  return s;
}

LauncherStatus decide(const std::string& current, const LauncherSection& doc) {
  return decide(current, doc,
                platform::runsLinuxBuilds() ? UpdateBuild::kLinux : UpdateBuild::kWindows);
}

std::vector<long long> versionParts(std::string_view v) {
  v = text::trim(v);
  while (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
  v = text::trim(v);
  v = v.substr(0, v.find_first_of("-+ "));
  std::vector<long long> parts;
  for (;;) {
    size_t dot = v.find('.');
    std::string_view piece = v.substr(0, dot);
    long long n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    bool plain = !piece.empty() && ec == std::errc() && end == piece.data() + piece.size() &&
                 piece.front() != '-';
    parts.push_back(plain ? n : 0);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts;
}

int compareVersions(std::string_view a, std::string_view b) {
  auto pa = versionParts(a), pb = versionParts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long long x = i < pa.size() ? pa[i] : 0;
    long long y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool trustedForStatusHost(const std::string& address, bool redirect, const std::string& statusURL) {
  // Browsers read "https://evil.example\@cdn.kuldo..." as a path on evil.example
  // while the URL parser sees user info on cdn.kuldo...: no address with user
  // info, a backslash or a control character is trusted.
  for (unsigned char c : address) {
    if (c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  auto u = parseURL(address);
  if (!u || u->hasUserInfo) return false;
  if (u->scheme == "https") {
    if (u->host == hosts::kGitHubHost || u->host == std::string("www.") + hosts::kGitHubHost)
      return true;
    if (redirect && text::endsWith(u->host, std::string(".") + hosts::kGitHubUserContentDomain))
      return true;
  }
  if (u->scheme != "https" || u->host.empty()) return false;
  auto status = parseURL(statusURL);
  if (!status || status->host.empty()) return false;
  if (u->host == status->host) return true;
  std::string base = registrableBase(status->host);
  return !base.empty() && isDomainOrSub(u->host, base);
}

bool defaultTrustedURL(const std::string& address, bool redirect) {
  return trustedForStatusHost(address, redirect, hosts::statusURL());
}

std::string safeDownloadURL(std::string_view raw, const TrustRule& trusted) {
  std::string address(text::trim(raw));
  if (address.empty()) return {};
  auto u = parseURL(address);
  if (!u || !trusted(address, false)) return {};
  return u->normalised;
}

}  // namespace dalvo
