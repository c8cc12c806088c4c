#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "base/textutil.h"

namespace dalvo::platform {

// The algorithm's provider is opened once for the process (a hash object per
// digest is cheap; opening the provider is not).
namespace {
BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      h = nullptr;
    return h;
  }();
  return provider;
}
}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::~Sha256() = default;

Result<std::unique_ptr<Sha256>> Sha256::create() {
  BCRYPT_ALG_HANDLE provider = sha256Provider();
  auto state = std::make_unique<State>();
  // The hash object's memory is kept by the system (null buffer).
  if (!provider ||
      !BCRYPT_SUCCESS(BCryptCreateHash(provider, &state->hash, nullptr, 0, nullptr, 0, 0)))
    return fail("SHA-256 tidak tersedia");
  return std::unique_ptr<Sha256>(new Sha256(std::move(state)));
}

void Sha256::update(std::string_view bytes) {
  // BCryptHashData takes at most 4 GiB at a time.
  constexpr std::size_t kPiece = 1u << 30;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kPiece);
    BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                   static_cast<ULONG>(n), 0);
    bytes.remove_prefix(n);
  }
}

std::string Sha256::finishHex() {
  unsigned char md[32];
  BCryptFinishHash(state_->hash, md, sizeof md, 0);
  return text::hex(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

Result<std::string> randomHex(std::size_t size) {
  std::string bytes(size, '\0');
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                      static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return fail("no random bytes available");
  return text::hex(bytes);
}

}  // namespace dalvo::platform
