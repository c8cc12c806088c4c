#include "diag/connect_probe.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace dalvo {

Result<double> connectToGate(const Gate& gate, std::chrono::milliseconds limit) {
  // Gates are probed from several threads at once; set libcurl up before any.
  static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curlReady) return fail("curl tidak tersedia");
  const int port = gate.port > 0 ? gate.port : 30120;
  std::string host = gate.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";  // IPv6 literal
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("curl tidak tersedia");
  const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) return fail(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  curl_off_t us = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_CONNECT_TIME_T, &us);
  return static_cast<double>(us) / 1000.0;
}

}  // namespace dalvo
