// A new file made without a name and named once it is whole: the two calls of PosixSystemCalls
// that the order of a replacement which never leaves the name empty rests on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sys/system_calls.h"

namespace lopline {

int PosixSystemCalls::createUnnamed(int directory) {
  int fd = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY,
                    S_IRUSR | S_IWUSR);
  return fd < 0 ? -errno : fd;
}

int PosixSystemCalls::linkOpenFile(int fd, int directory, const std::string& name) {
  if (::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // Without the right to link a descriptor, the kernel answers as if there were no file; its
  // entry under /proc/self/fd is a link that any process may follow to its own open file.
  if (errno != ENOENT) return -errno;
  const std::string entry = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, entry.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return -errno;
}

}  // namespace lopline
