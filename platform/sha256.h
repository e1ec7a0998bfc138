// SHA-256 fingerprints of files: a digest fed piece by piece (as a body
// arrives) and a whole file read once. The digest itself comes from the
// system's maintained implementation (OpenSSL's libcrypto; bcrypt on
// Windows), never from code of our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace hw {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds `len` bytes to what is digested.
  void update(const void* data, size_t len);
  // The digest of everything added since construction or the last call,
  // as 64 lower-case hex digits; the object then starts afresh.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Called after every block read with the bytes read so far.
using HashProgress = std::function<void(uint64_t)>;

// Adds the first `limit` bytes of the file at `path` (all of it when
// `limit` is UINT64_MAX) to `digest`, read once in large blocks. Returns
// the bytes read, fewer than `limit` when the file is shorter. Throws
// FileError naming the file when it cannot be opened or read, and
// Interrupted on Ctrl+C.
uint64_t hash_file_into(Sha256& digest, const std::filesystem::path& path,
                        uint64_t limit = UINT64_MAX, const HashProgress& progress = {});

// The SHA-256 of the whole file at `path`, as hex. Throws as hash_file_into.
std::string sha256_of_file(const std::filesystem::path& path, const HashProgress& progress = {});

// True when `text` is 64 lower-case hex digits.
bool is_sha256_hex(const std::string& text);

}  // namespace hw
