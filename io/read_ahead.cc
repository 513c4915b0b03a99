#include "io/read_ahead.h"

#include <algorithm>
#include <system_error>

#include "text/page_buffer.h"

namespace lopline {

ReadAhead::ReadAhead(SystemCalls& system, int fd, std::uint64_t from, std::uint64_t size,
                     std::uint64_t window, std::int64_t keptLines)
    : system_(system),
      fd_(fd),
      size_(size),
      window_(std::clamp<std::uint64_t>(window, 1, largestWindow)),
      keptLines_(keptLines),
      // Nothing is asked before a line or two tell where the kept ones may begin.
      end_(keptLines > 0 ? from : size),
      next_(from),
      reader_(from) {
  try {
    thread_ = std::thread(&ReadAhead::run, this);
  } catch (const std::system_error&) {
    // No thread to be had: the reader relies on the kernel's own readahead.
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  moved_.notify_one();
  if (thread_.joinable()) thread_.join();
}

// At the bytes per line read so far, the kept lines take keptLines_ times as many at the end of
// the file. Where that is nearly all of it, most likely there is nothing to cut, and then nothing
// is read again; a cut of less than a tenth, which reads nearly all of it again either way, is
// asked for to the end as well.
std::uint64_t ReadAhead::keptStart(std::int64_t lines) const {
  if (keptLines_ <= 0) return size_;
  long double kept = static_cast<long double>(keptLines_) * reader_ / lines;
  if (kept >= 0.9L * size_) return size_;
  auto start = static_cast<std::uint64_t>(size_ - kept);
  return start - start % PageAllocator<char>::pageSizeBytes;
}

void ReadAhead::reached(std::uint64_t offset, std::int64_t lines, std::uint64_t unneeded) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    reader_ = offset;
    if (lines > 0) end_ = keptStart(lines);
    // Whole pages: the page of the first byte still needed stays.
    unneeded_ = std::max(unneeded_, unneeded - unneeded % PageAllocator<char>::pageSizeBytes);
    wake = waiting_ && (worthAsking() || worthDropping());
  }
  if (wake) moved_.notify_one();
}

void ReadAhead::run() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    waiting_ = true;
    moved_.wait(hold, [this] { return stopping_ || worthAsking() || worthDropping(); });
    waiting_ = false;
    // Once woken, every window up to the lead.
    while (!stopping_ && mayAsk()) {
      std::uint64_t at = next_;
      std::uint64_t length = std::min(window_, end_ - at);
      next_ += length;
      hold.unlock();
      int asked = system_.readAhead(fd_, at, length);
      hold.lock();
      if (asked != 0) return;  // only advice: the reader reads on without it
    }
    if (stopping_) return;
    if (worthDropping()) {
      std::uint64_t from = dropped_;
      std::uint64_t to = unneeded_;
      dropped_ = to;
      hold.unlock();
      // Advice as well: pages that stay go with the file, as they did before.
      system_.dropFromCache(fd_, from, to - from);
      hold.lock();
    }
  }
}

}  // namespace lopline
