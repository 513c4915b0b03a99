#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace lopline::testing {

// How long a test waits for the program to reach a point before it gives up on the run.
inline constexpr std::chrono::seconds patience{20};

// Waits until `pid` sleeps inside the system call `number` (SYS_read, SYS_openat), as
// /proc/PID/syscall tells it; when `fdNameEnding` is given, the call's first argument must be a
// descriptor whose path ends so. False when the process ends or time runs out first.
bool waitUntilBlockedIn(pid_t pid, long number, const std::string& fdNameEnding = "");

// Waits until `pid` is stopped (SIGSTOP); false when it ends or time runs out first.
bool waitUntilStopped(pid_t pid);

// The writing end of a named pipe, opened once the program holds the pipe open to read, so that
// nothing ever waits for a reader that does not come.
class FifoWriter {
 public:
  // Waits until a reader has `path` open and opens it to write; see isOpen.
  explicit FifoWriter(const std::filesystem::path& path);
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // Writes all of `bytes`, waiting while the pipe is full; false if the reader went away.
  bool write(const std::string& bytes);
  // Bytes written that the reader has not taken yet.
  int unread() const;
  // The reader then sees the end of the file.
  void close();

 private:
  int fd_ = -1;
};

// Waits until `pid` sleeps in a read of the pipe that `writer` feeds, `fdNameEnding` naming it,
// with everything written taken.
bool waitUntilDrained(pid_t pid, const FifoWriter& writer, const std::string& fdNameEnding);

// Writes the last bytes of a pass and closes the pipe while the program stands still (SIGSTOP),
// so that it cannot stop reading and open the pipe again while this writer still holds it. A read
// that a stop interrupts goes on unaware once the program continues.
bool writeLastAndClose(pid_t pid, FifoWriter& writer, const std::string& last);

}  // namespace lopline::testing
