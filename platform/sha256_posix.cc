// Sha256 over OpenSSL's EVP interface, which picks the processor's SHA
// instructions when it has them.
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace hw {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

namespace {

// Used both for a new context and to begin again after a finished digest.
void start(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available from libcrypto");
  }
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx) throw std::bad_alloc();
  start(state_->ctx);
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(const void* data, size_t len) {
  // An empty piece leaves the digest unchanged, so `data` is not looked at when `len` is 0.
  if (len > 0) EVP_DigestUpdate(state_->ctx, data, len);
}

std::string Sha256::hex_digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Sets n to 32 for SHA-256, which gives 64 digits.
  EVP_DigestFinal_ex(state_->ctx, md, &n);
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: byte 0xa7 becomes "a7".
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  // A finalised context takes no more data until it is initialised again.
  start(state_->ctx);
  return hex;
}

}  // namespace hw
