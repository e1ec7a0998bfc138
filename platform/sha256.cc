/*
 * Hashes files block by block through a caller's Sha256, so memory use stays at one block whatever
 * the file size. hash_file_into does the reading; sha256_of_file runs it without a practical limit
 * on a fresh digest.
 */
#include "platform/sha256.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/errors.h"
#include "platform/interrupt.h"

namespace hw {

uint64_t hash_file_into(Sha256& digest, const std::filesystem::path& path, uint64_t limit,
                        const HashProgress& progress) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw FileError("cannot read " + path.string() + ": " + std::strerror(errno));
  // fread fills our own large block, so stdio's buffer would add nothing.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  // Large blocks: the digest runs faster than most disks, so the reads
  // set the pace.
  std::vector<char> block(1 << 20);
  uint64_t done = 0;
  while (done < limit) {
    throw_if_interrupted();
    // Never reads past the limit: with 1572864 the reads ask for 1048576 and then 524288 bytes.
    size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), limit - done));
    size_t n = std::fread(block.data(), 1, want, f.get());
    if (n > 0) {
      digest.update(block.data(), n);
      done += n;
      if (progress) progress(done);
    }
    // A short count means an error or the file's end; only ferror tells them apart.
    if (n < want) {
      if (std::ferror(f.get())) {
        throw FileError("cannot read " + path.string() + ": " + std::strerror(errno));
      }
      break;
    }
  }
  return done;
}

std::string sha256_of_file(const std::filesystem::path& path, const HashProgress& progress) {
  Sha256 digest;
  hash_file_into(digest, path, UINT64_MAX, progress);
  return digest.hex_digest();
}

// Upper-case digits are refused, matching what hex_digest() produces.
bool is_sha256_hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace hw
