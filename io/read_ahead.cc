#include "io/read_ahead.h"

#include <algorithm>
#include <system_error>

namespace lopline {

ReadAhead::ReadAhead(SystemCalls& system, int fd, std::uint64_t from, std::uint64_t size)
    : system_(system), fd_(fd), size_(size), next_(from), reader_(from) {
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

void ReadAhead::reached(std::uint64_t offset) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    reader_ = offset;
    // Woken only when it may ask again, once a window: a wake at every block the reader reads
    // would cost a switch to the thread and back each time.
    wake = waiting_ && next_ <= reader_ + lead;
  }
  if (wake) moved_.notify_one();
}

void ReadAhead::run() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (next_ < size_) {
    waiting_ = true;
    moved_.wait(hold, [this] { return stopping_ || next_ <= reader_ + lead; });
    waiting_ = false;
    if (stopping_) return;
    std::uint64_t at = next_;
    std::uint64_t length = std::min(window, size_ - at);
    next_ += length;
    hold.unlock();
    int asked = system_.readAhead(fd_, at, length);
    hold.lock();
    if (asked != 0) return;  // only advice: the reader reads on without it
  }
}

}  // namespace lopline
