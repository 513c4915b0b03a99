#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "sys/system_calls.h"

namespace lopline {

// Keeps the kernel reading a file ahead of a reader that goes through it in order, from a thread
// of its own. A file not in the page cache is read from a spinning disk by one reader, in order;
// with the kernel's own readahead that reader does, in turn, the kernel's part of every read
// (taking pages for the cache and asking the disk for them) and its own work on the bytes. Asked
// ahead of time by this thread, the kernel does its part here, and the reader finds the pages
// coming in: the disk still reads in order, and no second reader makes it seek. The advice costs
// nothing when it cannot be had: the reader reads on as before.
class ReadAhead {
 public:
  static constexpr std::uint64_t window = std::uint64_t{8} << 20;  // asked for at a time
  static constexpr std::uint64_t lead = std::uint64_t{64} << 20;   // never further ahead

  // Starts asking from `from` up to `size`; without a thread to be had, it asks nothing.
  ReadAhead(SystemCalls& system, int fd, std::uint64_t from, std::uint64_t size);
  // Stops asking and waits for the thread.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The reader has read the file up to `offset`.
  void reached(std::uint64_t offset);

 private:
  void run();

  SystemCalls& system_;
  const int fd_;
  const std::uint64_t size_;
  std::mutex mutex_;
  std::condition_variable moved_;
  std::uint64_t next_;    // where the next window starts
  std::uint64_t reader_;  // how far the reader has read
  bool waiting_ = false;  // the thread waits for the reader to come nearer
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lopline
