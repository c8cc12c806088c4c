#include <cstdlib>
#include <string>

#include "base/http_trust.h"

namespace dalvo::http {

// Schannel checks a server against Windows' own certificate store. With
// DALVO_CA_FILE (test and demo hosts) it checks against that file instead:
// the test hosts' certificates are made at test time and are in no store.
void trustCertificates(CURL* c) {
  static const std::string extraCA = [] {
    const char* v = std::getenv("DALVO_CA_FILE");
    return v ? std::string(v) : std::string();
  }();
  if (!extraCA.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, extraCA.c_str());
}

}  // namespace dalvo::http
