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
//
// The advice fills the page cache a page at a time, where the kernel's own read-ahead takes
// folios of up to 2 MiB, and a page costs again when the file is erased: freeing a GiB of them
// took 0.12 s in the erase of a cut (0.01 s for the kernel's folios), a twentieth of the cut on
// a disk of 400 MiB/s; and the copy of a tail cut reads its kept lines again, 0.07 s more for
// half a GiB of such pages. So the thread lets go of the pages that the reader says it will not
// read again, as the reader moves on, while the reader waits for the disk, and asks nothing for
// the end of the file where the kept lines will lie, by the bytes per line read so far: there the
// kernel's own read-ahead brings them in its folios.
class ReadAhead {
 public:
  static constexpr std::uint64_t largestWindow = std::uint64_t{8} << 20;  // asked at most at a time
  static constexpr std::uint64_t lead = std::uint64_t{64} << 20;          // never further ahead

  // Starts asking from `from` up to `size`, `window` bytes at a time (at most largestWindow),
  // short of the last `keptLines` lines, which are read again (0: none is); without a thread to
  // be had, it asks nothing.
  ReadAhead(SystemCalls& system, int fd, std::uint64_t from, std::uint64_t size,
            std::uint64_t window, std::int64_t keptLines = 0);
  // Stops asking and waits for the thread.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The reader has read the file up to `offset`, `lines` lines, and will read nothing before
  // `unneeded` again (0: any of it may be read again).
  void reached(std::uint64_t offset, std::int64_t lines = 0, std::uint64_t unneeded = 0);

 private:
  void run();
  // Where the kept lines begin, as the lines read so far tell.
  std::uint64_t keptStart(std::int64_t lines) const;
  // Whether the next window lies within the lead of the reader.
  bool mayAsk() const { return next_ < end_ && next_ <= reader_ + lead; }
  // Whether the reader has come a largest window nearer since the thread stopped asking: a
  // wake for every small window, at every block the reader reads, would cost a switch to the
  // thread and back each time.
  bool worthAsking() const {
    return next_ < end_ && next_ + largestWindow <= reader_ + lead + window_;
  }
  // Whether a largest window's worth of pages may go, for the same reason.
  bool worthDropping() const { return unneeded_ >= dropped_ + largestWindow; }

  SystemCalls& system_;
  const int fd_;
  const std::uint64_t size_;
  const std::uint64_t window_;
  const std::int64_t keptLines_;
  std::mutex mutex_;
  std::condition_variable moved_;
  std::uint64_t end_;     // where the advice stops: the size, or where the kept lines begin
  std::uint64_t next_;    // where the next window starts
  std::uint64_t reader_;  // how far the reader has read
  std::uint64_t unneeded_ = 0;  // the reader reads nothing before this again
  std::uint64_t dropped_ = 0;   // the pages before this have been let go
  bool waiting_ = false;  // the thread waits for the reader to come nearer
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lopline
