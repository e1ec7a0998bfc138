// The partial file written, fingerprinted and flushed by its own threads:
// every byte in order across many blocks and flushes, a continued file's
// fingerprint over the whole file, the bytes of a body cut short left on
// disk, and a failed write or flush that ends the file without a
// fingerprint.
#include "dltool/partial_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/errors.h"
#include "tests/unit/sha256sum.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

// More bytes than the blocks that may wait, in pieces of odd sizes that
// cross the blocks' edges.
std::string body(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 16)) & 0xff);
  return bytes;
}

void write_in_pieces(PartialFile& file, const std::string& bytes) {
  for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step % 9000 * 7 + 1) {
    file.write(bytes.data() + at, std::min(step, bytes.size() - at));
  }
}

TEST(PartialFiles, EveryByteWrittenInOrderAndFingerprinted) {
  TempDir d;
  d.write("a.incomplete", "left by an earlier attempt");
  // Long enough for the flushing thread to run twice beside the writes.
  const std::string bytes = body((37u << 20) + 4321);
  PartialFile file(d / "a.incomplete");
  write_in_pieces(file, bytes);
  const WrittenFile written = file.finish();
  EXPECT_EQ(written.size, static_cast<long long>(bytes.size()));
  EXPECT_TRUE(d.read("a.incomplete") == bytes);
  EXPECT_EQ(written.sha256, sha256sum(d / "a.incomplete"));

  PartialFile empty(d / "b.incomplete");
  const WrittenFile none = empty.finish();
  EXPECT_EQ(none.size, 0);
  EXPECT_EQ(none.sha256, sha256sum(d / "b.incomplete"));
}

TEST(PartialFiles, ContinuedFileFingerprintedWhole) {
  TempDir d;
  const std::string bytes = body((1u << 20) + 99);
  const size_t kept = 300001;
  d.write("a.incomplete", bytes.substr(0, kept));
  EXPECT_THROW(PartialFile(d / "a.incomplete", kept - 1), FileError);
  PartialFile file(d / "a.incomplete", static_cast<long long>(kept));
  write_in_pieces(file, bytes.substr(kept));
  const WrittenFile written = file.finish();
  EXPECT_EQ(written.size, static_cast<long long>(bytes.size()));
  EXPECT_TRUE(d.read("a.incomplete") == bytes);
  EXPECT_EQ(written.sha256, sha256sum(d / "a.incomplete"));
}

TEST(PartialFiles, BodyCutShortLeavesEveryByteOnDisk) {
  TempDir d;
  const std::string bytes = body((2u << 20) + 17);
  {
    PartialFile file(d / "a.incomplete");
    write_in_pieces(file, bytes);
  }
  EXPECT_TRUE(d.read("a.incomplete") == bytes);
}

// A device that refuses every write as a full disk does.
TEST(PartialFiles, FailedWriteEndsTheFileWithoutFingerprint) {
  const std::filesystem::path full = "/dev/full";
  if (!std::filesystem::exists(full)) GTEST_SKIP() << "no " << full;
  const std::string bytes = body(4u << 20);
  std::optional<WrittenFile> written;
  bool failed = false;
  try {
    PartialFile file(full, 0);
    write_in_pieces(file, bytes);
    written = file.finish();
  } catch (const FileError& e) {
    failed = true;
    EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(written);
}

// A device that takes every write but cannot be flushed: the failed flush
// during the body stops it, as a lost write reported only once would have
// to, rather than only the flush at the end.
TEST(PartialFiles, FailedFlushStopsTheBody) {
  const std::filesystem::path null = "/dev/null";
  if (!std::filesystem::exists(null)) GTEST_SKIP() << "no " << null;
  const std::string piece = body(64u << 10);
  bool failed = false;
  try {
    PartialFile file(null, 0);
    for (int i = 0; i < 4096; ++i) file.write(piece.data(), piece.size());  // 256 MiB
  } catch (const FileError& e) {
    failed = true;
    EXPECT_NE(std::string(e.what()).find("/dev/null"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace hw
