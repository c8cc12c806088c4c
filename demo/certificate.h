// The certificate of the demo's HTTPS hosts: a self-signed P-256 certificate
// for 127.0.0.1 and localhost, valid for two days, made with OpenSSL at start.
#pragma once

#include <string>

#include "base/result.h"

namespace dalvo::demo {

// Writes certFile (PEM, also the launcher's trust file) and keyFile (PEM, 0600).
Status makeCertificate(const std::string& certFile, const std::string& keyFile);

}  // namespace dalvo::demo
