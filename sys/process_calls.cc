// The calls of PosixSystemCalls on the process and the machine it runs on: its clocks, user,
// program and processors, the user database and local time, and the system's own files by path.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "sys/call_result.h"
#include "sys/system_calls.h"

namespace lopline {

using posix::result;
using posix::statusOf;

// 1500 becomes 1 s and 500000000 ns, as tv_nsec must stay below a second. A signal ends the pause
// early with -EINTR, and the rest is not slept.
int PosixSystemCalls::pause(int milliseconds) {
  struct timespec wait = {milliseconds / 1000, milliseconds % 1000 * 1000000L};
  return result(::nanosleep(&wait, nullptr));
}

std::int64_t PosixSystemCalls::monotonicMilliseconds() {
  // This clock cannot fail on Linux.
  struct timespec now = {0, 0};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// readlink adds no null byte, so the length bounds the string; a failure gives an empty path.
std::string PosixSystemCalls::programPath() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  return length < 0 ? std::string() : std::string(path, static_cast<std::size_t>(length));
}

int PosixSystemCalls::openSystemFile(const std::string& path) {
  return result(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

int PosixSystemCalls::listDirectory(const std::string& path, std::vector<std::string>& names) {
  DIR* directory = ::opendir(path.c_str());
  if (!directory) return -errno;
  names.clear();
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // has to start at 0.
  errno = 0;
  while (const struct dirent* entry = ::readdir(directory)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  // Saved before closedir can change errno. On an error, names keeps the entries read so far.
  int error = errno;
  ::closedir(directory);
  return -error;
}

// Follows links, unlike nameStatus: searchForWriters relies on this to get from a /proc descriptor
// link to the open file.
int PosixSystemCalls::pathStatus(const std::string& path, FileStatus& status) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return -errno;
  status = statusOf(info);
  return 0;
}

uid_t PosixSystemCalls::effectiveUser() { return ::geteuid(); }

int PosixSystemCalls::processId() { return ::getpid(); }

int PosixSystemCalls::userName(uid_t user, std::string& name) {
  std::vector<char> buffer(1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles from 1024 bytes up to 1 MiB; an entry too large even for that returns
    // -ERANGE.
    if (error == ERANGE && buffer.size() < 1024 * 1024) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0) return -error;
    // An unknown user is no error to getpwuid_r: it returns 0 and leaves found null.
    if (!found) return -ENOENT;
    // pw_name points into buffer, which ends with this call, so the name is copied out.
    name = entry.pw_name;
    return 0;
  }
}

// The offset is the one in force at that moment, summer time included, so it must not be reused
// for other times.
int PosixSystemCalls::utcOffset(std::int64_t seconds, std::int32_t& offset) {
  time_t moment = static_cast<time_t>(seconds);
  struct tm local;
  if (!::localtime_r(&moment, &local)) return -EOVERFLOW;
  offset = static_cast<std::int32_t>(local.tm_gmtoff);
  return 0;
}

int PosixSystemCalls::usableProcessors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  // Counts the processors this process may run on, not those of the machine: bound to 2 of 8, it
  // answers 2.
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace lopline
