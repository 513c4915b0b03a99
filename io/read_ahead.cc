#include "io/read_ahead.h"

#include <algorithm>
#include <system_error>

#include "text/page_buffer.h"

namespace lopline {

ReadAhead::ReadAhead(SystemCalls& system, int fd, std::uint64_t from, std::uint64_t size,
                     std::uint64_t window)
    : system_(system),
      fd_(fd),
      size_(size),
      window_(std::clamp<std::uint64_t>(window, 1, largestWindow)),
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

void ReadAhead::reached(std::uint64_t offset, std::uint64_t unneeded) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    reader_ = offset;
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
    while (!stopping_ && next_ < size_ && mayAsk()) {
      std::uint64_t at = next_;
      std::uint64_t length = std::min(window_, size_ - at);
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
