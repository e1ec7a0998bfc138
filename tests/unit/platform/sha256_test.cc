// SHA-256 over libcrypto: known digests, pieces fed in any cut, and whole
// files read once, checked against the system's sha256sum.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "tests/unit/sha256sum.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

TEST(Sha256, KnownDigestsInAnyCut) {
  struct Case {
    std::string text;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  Sha256 digest;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    digest.update(c.text.data(), c.text.size());
    EXPECT_EQ(digest.hex_digest(), c.digest);  // and starts afresh
    // Pieces of odd sizes give the same digest.
    for (size_t at = 0, step = 1; at < c.text.size(); at += step, step = step * 3 + 1) {
      digest.update(c.text.data() + at, std::min(step, c.text.size() - at));
    }
    EXPECT_EQ(digest.hex_digest(), c.digest);
  }
}

TEST(Sha256, FilesReadOnceAsSha256sumReadsThem) {
  TempDir dir;
  std::string bytes;
  for (size_t i = 0; i < (3u << 20) + 7; ++i) bytes += static_cast<char>((i * 131) >> 3);
  dir.write("big.bin", bytes);
  dir.write("empty", "");
  uint64_t last_progress = 0;
  EXPECT_EQ(sha256_of_file(dir / "big.bin", [&](uint64_t n) { last_progress = n; }),
            sha256sum(dir / "big.bin"));
  EXPECT_EQ(last_progress, bytes.size());
  EXPECT_EQ(sha256_of_file(dir / "empty"), sha256sum(dir / "empty"));

  // The first bytes only, as a continued transfer reads its partial file.
  dir.write("head.bin", bytes.substr(0, 40000));
  Sha256 digest;
  EXPECT_EQ(hash_file_into(digest, dir / "big.bin", 40000), 40000u);
  EXPECT_EQ(digest.hex_digest(), sha256sum(dir / "head.bin"));
  EXPECT_EQ(hash_file_into(digest, dir / "head.bin", 50000), 40000u);  // shorter than asked

  try {
    sha256_of_file(dir / "gone.bin");
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find((dir / "gone.bin").string()), std::string::npos);
  }
}

}  // namespace
}  // namespace hw
