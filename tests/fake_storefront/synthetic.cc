#include "tests/fake_storefront/synthetic.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <vector>

namespace hw::fake {

namespace {

// splitmix64: every 8-byte block of the stream is the mix of its index, so
// any piece can be made without the bytes before it.
uint64_t block(uint64_t seed, uint64_t index) {
  uint64_t z = seed * 0xD1B54A32D192ED03ull + index * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The bytes of the 8-byte block `index` from `skip` on, `take` of them, the
// lowest byte of its mix first.
void put_block(uint64_t seed, uint64_t index, size_t skip, size_t take, char* out) {
  const uint64_t value = block(seed, index);
  for (size_t i = 0; i < take; ++i) out[i] = static_cast<char>(value >> (8 * (skip + i)));
}

}  // namespace

// Whole blocks are stored as such, so that the server makes a large body
// faster than a client takes it: the bench times the client, not this.
void synthetic_bytes(uint64_t seed, uint64_t offset, char* out, size_t n) {
  if (n == 0) return;
  uint64_t index = offset / 8;
  const size_t skip = offset % 8;
  if (skip != 0) {
    const size_t take = std::min(n, 8 - skip);
    put_block(seed, index++, skip, take, out);
    out += take;
    n -= take;
  }
  for (; n >= 8; n -= 8, out += 8) {
    const uint64_t value = block(seed, index++);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &value, 8);
    } else {
      for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
    }
  }
  if (n > 0) put_block(seed, index, 0, n, out);
}

std::string synthetic_bytes(uint64_t seed, uint64_t offset, size_t n) {
  std::string s(n, '\0');
  synthetic_bytes(seed, offset, s.data(), n);
  return s;
}

bool file_matches_synthetic(const std::string& path, uint64_t size, uint64_t seed) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> got(1 << 16), want(1 << 16);
  uint64_t offset = 0;
  while (true) {
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    // The last read may come up short and set the fail bit, but gcount() still counts its bytes.
    size_t n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    if (offset + n > size) return false;
    synthetic_bytes(seed, offset, want.data(), n);
    if (std::memcmp(got.data(), want.data(), n) != 0) return false;
    offset += n;
  }
  return offset == size;
}

}  // namespace hw::fake
