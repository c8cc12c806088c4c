#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/textutil.h"

namespace dalvo::platform {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::~Sha256() = default;

Result<std::unique_ptr<Sha256>> Sha256::create() {
  auto state = std::make_unique<State>();
  if (!state->ctx || EVP_DigestInit_ex(state->ctx, EVP_sha256(), nullptr) != 1)
    return fail("SHA-256 tidak tersedia");
  return std::unique_ptr<Sha256>(new Sha256(std::move(state)));
}

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::finishHex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(state_->ctx, md, &n);
  return text::hex(std::string_view(reinterpret_cast<const char*>(md), n));
}

Result<std::string> randomHex(std::size_t size) {
  std::string bytes(size, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1)
    return fail("no random bytes available");
  return text::hex(bytes);
}

}  // namespace dalvo::platform
