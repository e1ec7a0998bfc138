// Deterministic synthetic file content: the bytes of a "body_bytes" body are
// a pure function of (seed, offset), so the server streams any size without
// holding it and a test can check a downloaded file piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hw::fake {

// Writes the `n` bytes that start at `offset` of the stream for `seed` to
// `out`. Touches nothing else.
void synthetic_bytes(uint64_t seed, uint64_t offset, char* out, size_t n);

// The same bytes as a string.
std::string synthetic_bytes(uint64_t seed, uint64_t offset, size_t n);

// True when the file at `path` holds exactly the `size` bytes of the stream
// for `seed`; reads the file in pieces. False when it is missing, shorter,
// longer or differs anywhere.
bool file_matches_synthetic(const std::string& path, uint64_t size, uint64_t seed);

}  // namespace hw::fake
