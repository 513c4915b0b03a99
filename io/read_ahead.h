#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "sys/system_calls.h"

namespace lopline {

// Keeps the kernel reading a file ahead of a reader that goes through it in order, from a thread
// of its own. A file not in the page cache is read from a spinning disk by one reader, in order;
// the kernel's own read-ahead keeps about two of its windows in flight, which on a device with a
// small window leaves it waiting between requests. Asked ahead of time by this thread, the
// kernel has the device read `lead` ahead, still in order, and the reader finds the pages coming
// in. The advice costs nothing when it cannot be had: the reader reads on as before. Where it
// pays and where it does not: readAheadWindow (io/count_plan.h).
class ReadAhead {
 public:
  static constexpr std::uint64_t largestWindow = std::uint64_t{8} << 20;  // asked at most at a time
  static constexpr std::uint64_t lead = std::uint64_t{64} << 20;          // never further ahead

  // Starts asking from `from` up to `size`, `window` bytes at a time (at most largestWindow);
  // without a thread to be had, it asks nothing.
  ReadAhead(SystemCalls& system, int fd, std::uint64_t from, std::uint64_t size,
            std::uint64_t window);
  // Stops asking and waits for the thread.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The reader has read the file up to `offset`.
  void reached(std::uint64_t offset);

 private:
  void run();
  // Whether the next window lies within the lead of the reader.
  bool mayAsk() const { return next_ <= reader_ + lead; }
  // Whether the reader has come a largest window nearer since the thread stopped asking: a
  // wake for every small window, at every block the reader reads, would cost a switch to the
  // thread and back each time.
  bool worthWaking() const { return next_ + largestWindow <= reader_ + lead + window_; }

  SystemCalls& system_;
  const int fd_;
  const std::uint64_t size_;
  const std::uint64_t window_;
  std::mutex mutex_;
  std::condition_variable moved_;
  std::uint64_t next_;    // where the next window starts
  std::uint64_t reader_;  // how far the reader has read
  bool waiting_ = false;  // the thread waits for the reader to come nearer
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lopline
