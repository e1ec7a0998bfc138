#include "dltool/partial_file.h"

#include <cstring>
#include <utility>

#include "core/errors.h"
#include "platform/entries.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

const fs::path& without_earlier(const fs::path& path) {
  std::string why;
  if (!remove_entry(path, &why)) throw FileError("cannot remove " + path_utf8(path) + ": " + why);
  return path;
}

}  // namespace

PartialFile::PartialFile(const fs::path& path) : file_(without_earlier(path), true) { start(); }

PartialFile::PartialFile(const fs::path& path, long long size) : file_(path, false) {
  if (file_.size() != size) {
    throw FileError("cannot continue " + path_utf8(path) + ": its size changed");
  }
  if (hash_file_into(digest_, path, static_cast<uint64_t>(size)) != static_cast<uint64_t>(size)) {
    throw FileError("cannot continue " + path_utf8(path) + ": it became shorter");
  }
  written_ = flushed_ = size;
  start();
}

PartialFile::~PartialFile() { stop(); }

void PartialFile::start() {
  writer_ = std::thread([this] { write_blocks(); });
  try {
    digester_ = std::thread([this] { digest_blocks(); });
    syncer_ = std::thread([this] { sync_blocks(); });
  } catch (...) {
    stop();
    throw;
  }
}

void PartialFile::write(const char* data, size_t len) {
  while (len > 0) {
    Block& block = blocks_[handed_ % kBlocks];
    const size_t n = std::min(len, kBlockSize - block.len);
    std::memcpy(block.data.get() + block.len, data, n);
    block.len += n;
    data += n;
    len -= n;
    if (block.len == kBlockSize) hand_over();
  }
}

// The block being filled goes to the two threads; the receiving thread
// goes on with the next one once that is free. An earlier block's write
// error is thrown here, so that the body stops soon after it.
void PartialFile::hand_over() {
  std::unique_lock lock(mutex_);
  if (error_) std::rethrow_exception(error_);
  ++handed_;
  handed_cv_.notify_one();
  free_cv_.wait(lock, [this] { return handed_ - digested_ < kBlocks; });
  blocks_[handed_ % kBlocks].len = 0;
}

// Hands over what is left, lets the writing and digesting threads finish
// every block, stops the flushing one (close() flushes the rest) and waits
// for them. Once only: later calls find the threads gone.
void PartialFile::stop() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    if (blocks_[handed_ % kBlocks].len > 0) ++handed_;
    closing_ = true;
  }
  handed_cv_.notify_one();
  written_cv_.notify_one();
  unsynced_cv_.notify_one();
  if (writer_.joinable()) writer_.join();
  if (digester_.joinable()) digester_.join();
  if (syncer_.joinable()) syncer_.join();
}

WrittenFile PartialFile::finish() {
  stop();
  if (error_) std::rethrow_exception(error_);
  WrittenFile done;
  done.size = file_.size();
  file_.close();
  done.sha256 = digest_.hex_digest();
  return done;
}

// The writing thread: every block handed over, in order, until the file
// is closing and none is left. After an error the blocks are only counted,
// so that the receiving thread never waits for ever.
void PartialFile::write_blocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    handed_cv_.wait(lock, [this] { return written_blocks_ < handed_ || closing_; });
    if (written_blocks_ == handed_) return;
    const Block& block = blocks_[written_blocks_ % kBlocks];
    const bool failed = error_ != nullptr;
    lock.unlock();
    std::exception_ptr error;
    if (!failed) {
      try {
        store(block);
      } catch (...) {
        error = std::current_exception();
      }
    }
    lock.lock();
    if (error && !error_) error_ = error;
    if (!failed && !error) {
      unsynced_ += static_cast<long long>(block.len);
      if (unsynced_ >= kSyncStep) unsynced_cv_.notify_one();
    }
    ++written_blocks_;
    written_cv_.notify_one();
  }
}

void PartialFile::store(const Block& block) {
  file_.write(block.data.get(), block.len);
  written_ += static_cast<long long>(block.len);
  // Starts writing what has arrived to the disk while the body goes on, so
  // that the flush before the final rename has little left to wait for.
  if (written_ - flushed_ >= kWriteBackStep) {
    file_.start_write_back(flushed_, written_ - flushed_);
    flushed_ = written_;
  }
}

// The digest's thread: every block once it is written, in order, while
// the writing thread goes on with the next ones.
void PartialFile::digest_blocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    written_cv_.wait(
        lock, [this] { return digested_ < written_blocks_ || (closing_ && digested_ == handed_); });
    if (digested_ == handed_ && closing_) return;
    const Block& block = blocks_[digested_ % kBlocks];
    const bool failed = error_ != nullptr;
    lock.unlock();
    if (!failed) digest_.update(block.data.get(), block.len);
    lock.lock();
    ++digested_;
    free_cv_.notify_one();
  }
}

// The flushing thread: a flush of the file after every kSyncStep bytes
// written, until the file is closing. A failed flush fails the file: the
// system may report a lost write only once, so the flush in close() could
// not be trusted after it.
void PartialFile::sync_blocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    unsynced_cv_.wait(lock, [this] { return unsynced_ >= kSyncStep || closing_; });
    if (closing_ || error_) return;
    unsynced_ = 0;
    lock.unlock();
    std::exception_ptr error;
    try {
      file_.sync_written();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !error_) error_ = error;
  }
}

}  // namespace hw
