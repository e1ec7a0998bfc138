#include "dltool/partial_file.h"

#include <cstring>
#include <utility>

#include "core/errors.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

const fs::path& without_earlier(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) throw FileError("cannot remove " + path_utf8(path) + ": " + ec.message());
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
  thread_ = std::thread([this] { take_blocks(); });
}

void PartialFile::write(const char* data, size_t len) {
  while (len > 0) {
    Block& block = blocks_[filling_];
    const size_t n = std::min(len, kBlockSize - block.len);
    std::memcpy(block.data.get() + block.len, data, n);
    block.len += n;
    data += n;
    len -= n;
    if (block.len == kBlockSize) hand_over();
  }
}

// The block being filled goes to the second thread; the receiving thread
// goes on with the next one once that is free. An earlier block's write
// error is thrown here, so that the body stops soon after it.
void PartialFile::hand_over() {
  std::unique_lock lock(mutex_);
  if (error_) std::rethrow_exception(error_);
  ++waiting_;
  changed_.notify_all();
  filling_ = (filling_ + 1) % kBlocks;
  changed_.wait(lock, [this] { return waiting_ < kBlocks; });
}

// Hands over what is left, lets the second thread finish every block and
// waits for it. Once only: later calls find the thread gone.
void PartialFile::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    if (blocks_[filling_].len > 0) {
      ++waiting_;
      filling_ = (filling_ + 1) % kBlocks;
    }
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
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

// The second thread: every block handed over, in order, written and then
// fingerprinted, until the file is closing and none is left. After an
// error the blocks are only taken, so that the receiving thread never
// waits for ever.
void PartialFile::take_blocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return waiting_ > 0 || closing_; });
    if (waiting_ == 0) return;
    Block& block = blocks_[next_];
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
    block.len = 0;
    lock.lock();
    if (error) error_ = error;
    next_ = (next_ + 1) % kBlocks;
    --waiting_;
    changed_.notify_all();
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
  digest_.update(block.data.get(), block.len);
}

}  // namespace hw
