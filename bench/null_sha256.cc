// A digest that does nothing, linked into transfer_bench_nohash in place of
// the program's own, so that the bench can time the same transfer without
// fingerprinting. Never part of the program.
#include "platform/sha256.h"

namespace hw {

struct Sha256::State {};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
void Sha256::update(const void*, size_t) {}
std::string Sha256::hex_digest() { return std::string(64, '0'); }

}  // namespace hw
