#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/http_trust.h"
#include "base/version.h"

namespace dalvo::http {
namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct Transfer {
  CURL* curl;
  const Request* req;
  Response* resp;
  bool capped = false;
  bool consumerStopped = false;
  bool responseSeen = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (t->req->followRedirects && code >= 300 && code <= 399) return len;  // a hop's body
  // Normally asked at the end of the headers already; this catches a
  // response whose header block libcurl handed over without its blank line.
  if (t->req->onResponse && !t->responseSeen) {
    t->responseSeen = true;
    if (!t->req->onResponse(code, t->resp->headers)) {
      t->consumerStopped = true;
      return 0;
    }
  }
  if (t->req->onData) {
    if (!t->req->onData(std::string_view(data, len))) {
      t->consumerStopped = true;
      return 0;
    }
    return len;
  }
  std::string& body = t->resp->body;
  size_t room = t->req->maxBody - std::min(t->req->maxBody, body.size());
  if (len > room) {
    body.append(data, room);
    t->capped = true;
    return 0;  // stop reading: the rest is not wanted
  }
  body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line == "\r\n" || line == "\n") {  // the end of one response's headers
    if (!t->req->onResponse) return len;
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return len;  // an interim answer (100 Continue)
    if (t->req->followRedirects && code >= 300 && code <= 399 && t->resp->headers.count("location"))
      return len;  // a hop, vetted by allowRedirect
    t->responseSeen = true;
    if (!t->req->onResponse(code, t->resp->headers)) {
      t->consumerStopped = true;
      return 0;
    }
  } else if (line.rfind("HTTP/", 0) == 0) {
    t->resp->headers.clear();  // a new response (redirect or 100-continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->resp->headers[name] = std::string(value);
  }
  return len;
}

// curl_easy_perform, but a stop request ends the wait at once rather than at
// the next progress tick (up to a second away on an idle connection).
CURLcode performCancellable(CURL* c, const std::stop_token& stop) {
  if (!stop.stop_possible()) return curl_easy_perform(c);
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi, c);
  CURLcode result = CURLE_OK;
  {
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    int running = 1;
    while (running) {
      if (stop.stop_requested()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        break;
      }
      if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    if (result == CURLE_OK) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
    }
  }
  curl_multi_remove_handle(multi, c);
  curl_multi_cleanup(multi);
  return result;
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool isHttps(const std::string& url) {
  if (url.size() < 8) return false;
  std::string scheme = url.substr(0, 8);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return scheme == "https://";
}

}  // namespace

Result<Response> fetch(const Request& req) {
  static CurlGlobal global;

  Response resp;
  CurlPtr curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("http: cannot create a request");
  CURL* c = curl.get();
  Transfer t{c, &req, &resp};
  const auto started = std::chrono::steady_clock::now();

  ListPtr headers(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : req.headers) {
    std::string line = name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (req.head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (req.connectTimeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(req.connectTimeout.count()));
  // Streamed bodies (downloads) are read in larger pieces: fewer trips
  // through the transfer loop and the callbacks per byte.
  if (req.onData) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  trustCertificates(c);

  // Redirects are followed one by one here so that each hop can be vetted.
  std::string url = req.url;
  for (int hop = 0;; ++hop) {
    if (req.timeout.count() > 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      if (spent >= req.timeout) return fail("http: timed out");
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long((req.timeout - spent).count()));
    }
    resp.body.clear();
    CURLcode rc = performCancellable(c, req.stop);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.capped)) {
      if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("http: request cancelled");
      if (rc == CURLE_WRITE_ERROR && t.consumerStopped) return fail("http: transfer stopped");
      return fail(std::string("http: ") + curl_easy_strerror(rc));
    }
    resp.truncated = t.capped;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
    char* eff = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
    resp.effectiveURL = eff ? eff : url;
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (!req.followRedirects || !next || resp.status < 300 || resp.status > 399) return resp;
    if (hop >= 10) return fail("http: stopped after 10 redirects");
    std::string nextURL = next;
    if (req.allowRedirect && !req.allowRedirect(nextURL))
      return fail("http: redirect to " + nextURL + " refused");
    // Nothing that began over https continues in the clear.
    if (isHttps(url) && !isHttps(nextURL))
      return fail("http: redirect from https to " + nextURL + " refused");
    url = nextURL;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  }
}

std::optional<long long> parseDate(const std::string& text) {
  // curl_getdate accepts more than the three forms; a lone number or a date
  // without a zone would pass too, so the shape is checked first.
  if (text.find(':') == std::string::npos || text.size() < 20) return std::nullopt;
  time_t t = curl_getdate(text.c_str(), nullptr);
  if (t == -1) return std::nullopt;
  return static_cast<long long>(t);
}

}  // namespace dalvo::http
