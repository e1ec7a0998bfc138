// The partial file of a body and its fingerprint. The chunks are gathered
// into 64 KiB blocks; one thread of the file's own writes each block to
// the file, and a second adds each block written to the SHA-256, so that
// neither the system calls nor the digest hold up the thread that receives
// the body. The fingerprint is thus of the bytes written, block by block,
// in their order. There are 32 blocks (2 MiB): the one being filled and at
// most 31 waiting for those threads, enough to ride out the pauses of a
// disk that other programs write to as well;
// when they fall further behind, the receiving thread waits for them, and
// the memory stays bounded whatever the file's size. A third thread
// flushes the file to stable storage after every 16 MiB written, while the
// writes go on, so that the disk's cache never holds much of it: the
// flush before the final rename then has little left to wait for, and a
// power cut loses little of the progress.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/sha256.h"

namespace hw {

// A partial file whose bytes were written and fingerprinted: its size as
// the system sees it and the SHA-256 of every byte in it, as hex.
struct WrittenFile {
  long long size = 0;
  std::string sha256;
};

class PartialFile {
 public:
  // A new file: one left by an earlier attempt is removed first, and the
  // new one is created exclusively, so that no other writer ever shares it.
  explicit PartialFile(const std::filesystem::path& path);
  // Continues the file at `path`, which must still hold `size` bytes. Those
  // bytes are read once into the fingerprint before the constructor
  // returns, so that it covers the whole file and not only the rest.
  // Throws FileError when the size changed, and as hash_file_into.
  PartialFile(const std::filesystem::path& path, long long size);
  // A body that ends early still leaves every byte it brought on disk, so
  // that the next attempt can continue from there; write errors are
  // dropped then (the error that ended the body is the one reported).
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Adds `len` bytes at the file's end. Throws the FileError of a block
  // that could not be written or of a flush that failed; the file then
  // takes no more bytes.
  void write(const char* data, size_t len);
  // Writes out every byte, flushes the file to stable storage and closes
  // it: the partial file takes its final name only once its content would
  // survive a power cut. Throws FileError (also of any earlier block); no
  // fingerprint comes from a file that was not written whole.
  WrittenFile finish();

 private:
  static constexpr size_t kBlockSize = 64 << 10;
  static constexpr size_t kBlocks = 32;
  static constexpr long long kWriteBackStep = 8 << 20;
  static constexpr long long kSyncStep = 16 << 20;

  struct Block {
    std::unique_ptr<char[]> data{new char[kBlockSize]};
    size_t len = 0;
  };

  void start();
  void hand_over();
  void stop();
  void write_blocks();
  void digest_blocks();
  void sync_blocks();
  void store(const Block& block);

  OutputFile file_;
  Sha256 digest_;  // used by the digest's thread alone once it runs
  // Used by the writing thread alone once it runs.
  long long written_ = 0;  // bytes in the file
  long long flushed_ = 0;  // of those, handed to the disk's write-back

  // Block n (counted from 0 for the file) is blocks_[n % kBlocks].
  Block blocks_[kBlocks];
  // Shared under mutex_: the blocks handed over, written and digested so
  // far (digested <= written <= handed); a block is free again once it is
  // digested.
  std::mutex mutex_;
  std::condition_variable handed_cv_;   // the writing thread waits for a block
  std::condition_variable written_cv_;  // the digest's thread waits for a block
  std::condition_variable free_cv_;     // the receiving thread waits for a free block
  std::condition_variable unsynced_cv_;  // the flushing thread waits for kSyncStep bytes
  size_t handed_ = 0;
  size_t written_blocks_ = 0;
  size_t digested_ = 0;
  long long unsynced_ = 0;  // bytes written since the last flush began
  bool closing_ = false;
  std::exception_ptr error_;  // of the first block that could not be written or flushed
  std::thread writer_;
  std::thread digester_;
  std::thread syncer_;
};

}  // namespace hw
