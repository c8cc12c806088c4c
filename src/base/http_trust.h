// Which certificates an HTTPS request trusts: one implementation per TLS
// stack (OpenSSL here, Schannel on Windows), chosen by file name.
#pragma once

#include <curl/curl.h>

namespace dalvo::http {

// Sets the request's trust: the system's certificates, and the extra CA
// certificates of DALVO_CA_FILE (test and demo hosts) when it is set.
void trustCertificates(CURL* request);

}  // namespace dalvo::http
