#include "platform/sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/errors.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace hw {

uint64_t hash_file_into(Sha256& digest, const std::filesystem::path& path, uint64_t limit,
                        const HashProgress& progress) {
  // std::ifstream opens the path in the system's own form (wide and long
  // on Windows), so any name opens.
  std::ifstream in(system_path(path), std::ios::binary);
  if (!in) throw FileError("cannot read " + path_utf8(path) + ": " + std::strerror(errno));
  // Large blocks, read past the stream's own buffer: the digest runs faster
  // than most disks, so the reads set the pace.
  std::vector<char> block(1 << 20);
  uint64_t done = 0;
  while (done < limit) {
    throw_if_interrupted();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), limit - done));
    in.read(block.data(), static_cast<std::streamsize>(want));
    const size_t n = static_cast<size_t>(in.gcount());
    if (n > 0) {
      digest.update(block.data(), n);
      done += n;
      if (progress) progress(done);
    }
    if (n < want) {
      if (in.bad()) throw FileError("cannot read " + path_utf8(path) + ": " + std::strerror(errno));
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
