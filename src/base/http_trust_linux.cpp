#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/http_trust.h"

namespace dalvo::http {
namespace {

// DALVO_CA_FILE: extra CA certificates to trust (test and demo hosts).
std::string extraCAFile() {
  const char* v = std::getenv("DALVO_CA_FILE");
  return v ? std::string(v) : std::string();
}

// The certificate folder libcurl was built to trust, when it exists.
std::string builtInCAFolder() {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
  char* path = nullptr;
  if (!c || curl_easy_getinfo(c.get(), CURLINFO_CAPATH, &path) != CURLE_OK || !path) return {};
  std::error_code ec;
  return std::filesystem::is_directory(path, ec) ? std::string(path) : std::string();
}

// Adds DALVO_CA_FILE's certificates to the default trust store.
CURLcode addExtraCAs(CURL*, void* sslctx, void* user) {
  const auto* file = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  if (X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

void trustCertificates(CURL* c) {
  static const std::string extraCA = extraCAFile();
  static const std::string caFolder = builtInCAFolder();
  // Trust libcurl's built-in hashed certificate folder alone, read lazily
  // (only the issuers a handshake needs), rather than also parsing the whole
  // bundle file at every request, which costs OpenSSL 3 about 100 ms of CPU.
  if (!caFolder.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  if (!extraCA.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addExtraCAs);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extraCA);
  }
}

}  // namespace dalvo::http
