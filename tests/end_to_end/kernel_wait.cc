#include "tests/end_to_end/kernel_wait.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace lopline::testing {
namespace {

using Clock = std::chrono::steady_clock;

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

std::string firstLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The state letter of /proc/PID/stat: R, S, D, Z...
char stateOf(pid_t pid) {
  std::string stat = firstLineOf("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 'Z' : stat[close + 2];
}

bool fdNameEnds(pid_t pid, unsigned long fd, const std::string& ending) {
  std::error_code error;
  std::string name = std::filesystem::read_symlink(
                         "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error)
                         .string();
  return !error && name.size() >= ending.size() &&
         name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

bool waitUntilBlockedIn(pid_t pid, long number, const std::string& fdNameEnding) {
  Clock::time_point deadline = Clock::now() + patience;
  while (Clock::now() < deadline) {
    char state = stateOf(pid);
    if (state == 'Z' || state == 'X') return false;
    // "running" while the task runs; "NR ARG1 ... SP PC" while it sleeps in a call.
    std::istringstream call(firstLineOf("/proc/" + std::to_string(pid) + "/syscall"));
    long current = -1;
    std::string firstArgument;
    if (call >> current >> firstArgument && current == number &&
        (fdNameEnding.empty() ||
         fdNameEnds(pid, std::stoul(firstArgument, nullptr, 16), fdNameEnding))) {
      return true;
    }
    pause();
  }
  return false;
}

bool waitUntilStopped(pid_t pid) {
  Clock::time_point deadline = Clock::now() + patience;
  while (Clock::now() < deadline) {
    char state = stateOf(pid);
    if (state == 'T') return true;
    if (state == 'Z' || state == 'X') return false;
    pause();
  }
  return false;
}

FifoWriter::FifoWriter(const std::filesystem::path& path) {
  // A writer that outlives its reader gets EPIPE, not a signal that ends the test.
  ::signal(SIGPIPE, SIG_IGN);
  Clock::time_point deadline = Clock::now() + patience;
  while (Clock::now() < deadline) {
    // Without a reader this open fails at once (ENXIO, or ENOENT before the pipe is in place).
    fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) break;
    pause();
  }
  if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

FifoWriter::~FifoWriter() { close(); }

bool FifoWriter::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

int FifoWriter::unread() const {
  int waiting = -1;
  ::ioctl(fd_, FIONREAD, &waiting);
  return waiting;
}

void FifoWriter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool waitUntilDrained(pid_t pid, const FifoWriter& writer, const std::string& fdNameEnding) {
  return waitUntilBlockedIn(pid, SYS_read, fdNameEnding) && writer.unread() == 0;
}

bool writeLastAndClose(pid_t pid, FifoWriter& writer, const std::string& last) {
  if (::kill(pid, SIGSTOP) != 0 || !waitUntilStopped(pid)) return false;
  bool written = writer.write(last);
  writer.close();
  return ::kill(pid, SIGCONT) == 0 && written;
}

}  // namespace lopline::testing
