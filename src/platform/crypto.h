// Hashing and random bytes from the system's own cryptography: OpenSSL's
// libcrypto here, CNG (BCrypt) on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dalvo::platform {

// A running SHA-256 digest.
class Sha256 {
 public:
  // Fails when the system offers no SHA-256.
  static Result<std::unique_ptr<Sha256>> create();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything updated so far, in lower-case hex. Once only.
  std::string finishHex();

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// size bytes from the system's secure random source, in lower-case hex (a
// token, a unique name); fails when it has none to give.
Result<std::string> randomHex(std::size_t size);

}  // namespace dalvo::platform
