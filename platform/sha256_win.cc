// Sha256 over Windows' Cryptography API: Next Generation (bcrypt), the
// system's own maintained implementation. A hash object digests once, so
// each digest after the first is a new object of the same provider.
#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstdio>
#include <stdexcept>

namespace hw {

// Both handles belong to one Sha256: the provider stays open for the object's whole life, while
// the hash is replaced after every digest.
struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

constexpr unsigned long kDigestBytes = 32;

[[noreturn]] void fail(const char* call, NTSTATUS status) {
  char code[16];
  // An NTSTATUS has 32 bits, so the text takes 11 bytes with its terminator.
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  throw std::runtime_error(std::string("SHA-256 is not available from bcrypt: ") + call +
                           " answered " + code);
}

BCRYPT_HASH_HANDLE new_hash(BCRYPT_ALG_HANDLE algorithm) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // With no object buffer given, bcrypt allocates the memory itself and BCryptDestroyHash frees
  // it; with no secret this is a plain hash, not an HMAC. The caller owns the handle.
  NTSTATUS status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) fail("BCryptCreateHash", status);
  return hash;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) fail("BCryptOpenAlgorithmProvider", status);
  try {
    state_->hash = new_hash(state_->algorithm);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the provider is closed here.
    BCryptCloseAlgorithmProvider(state_->algorithm, 0);
    throw;
  }
}

Sha256::~Sha256() {
  BCryptDestroyHash(state_->hash);
  BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::update(const void* data, size_t len) {
  // BCryptHashData takes at most ULONG_MAX bytes at a time.
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
  while (len > 0) {
    // Where size_t has 64 bits, 5368709120 bytes go in as 4294967295 and then 1073741825.
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(len, ULONG_MAX));
    NTSTATUS status = BCryptHashData(state_->hash, bytes, piece, 0);
    if (!BCRYPT_SUCCESS(status)) fail("BCryptHashData", status);
    bytes += piece;
    len -= piece;
  }
}

std::string Sha256::hex_digest() {
  unsigned char md[kDigestBytes];
  NTSTATUS status = BCryptFinishHash(state_->hash, md, kDigestBytes, 0);
  if (!BCRYPT_SUCCESS(status)) fail("BCryptFinishHash", status);
  BCryptDestroyHash(state_->hash);
  // Cleared first because new_hash may throw, and the destructor would then destroy the old handle
  // a second time.
  state_->hash = nullptr;
  state_->hash = new_hash(state_->algorithm);
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * kDigestBytes);
  for (unsigned char byte : md) {
    // High half first: 0x3c gives "3", then "c".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

}  // namespace hw
