// The calls of PosixSystemCalls on names in a directory: each name looked up relative to the
// directory's descriptor, never following a link it was not asked to.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/call_result.h"
#include "sys/system_calls.h"

namespace lopline {

using posix::result;
using posix::statusOf;

// Lets currentDirectory go straight to the calls below as their directory argument, with no
// translation.
static_assert(currentDirectory == AT_FDCWD);

// With O_PATH and O_NOFOLLOW a link is opened as itself instead of failing, which is what lets
// readLink read it from the descriptor.
int PosixSystemCalls::openPathStep(int directory, const std::string& name) {
  return result(::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

int PosixSystemCalls::readLink(int pathStep, std::string& target) {
  char path[PATH_MAX];
  // An empty name reads the link that an O_PATH|O_NOFOLLOW descriptor stands for.
  ssize_t length = ::readlinkat(pathStep, "", path, sizeof path);
  if (length < 0) return -errno;
  // readlinkat cuts a long target without saying so. A full buffer may therefore be a cut one and
  // is refused; the longest target accepted is PATH_MAX - 1 bytes.
  if (static_cast<std::size_t>(length) == sizeof path) return -ENAMETOOLONG;
  target.assign(path, static_cast<std::size_t>(length));
  return 0;
}

// An O_PATH descriptor cannot be read or synced. Opening "." from it reaches the same directory
// without looking its name up again.
int PosixSystemCalls::reopenDirectory(int pathStep) {
  return result(::openat(pathStep, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; a link as the last part
// fails with -ELOOP.
int PosixSystemCalls::openForReading(int directory, const std::string& name) {
  return result(
      ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

// An existing name, even a dangling link, gives -EEXIST. O_APPEND puts each write at the end
// whatever seek has set.
int PosixSystemCalls::createExclusive(int directory, const std::string& name) {
  return result(::openat(directory, name.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                         S_IRUSR | S_IWUSR));
}

int PosixSystemCalls::nameStatus(int directory, const std::string& name, FileStatus& status) {
  struct stat info;
  if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  status = statusOf(info);
  return 0;
}

int PosixSystemCalls::renameNoReplace(int directory, const std::string& from,
                                      const std::string& to) {
  return result(
      ::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE));
}

int PosixSystemCalls::link(int directory, const std::string& from, const std::string& to) {
  return result(::linkat(directory, from.c_str(), directory, to.c_str(), 0));
}

// Both names must exist. The swap is atomic, so at no moment is either name missing.
int PosixSystemCalls::exchange(int directory, const std::string& first,
                               const std::string& second) {
  return result(
      ::renameat2(directory, first.c_str(), directory, second.c_str(), RENAME_EXCHANGE));
}

int PosixSystemCalls::erase(int directory, const std::string& name) {
  return result(::unlinkat(directory, name.c_str(), 0));
}

// AT_EACCESS asks for the effective user, as the real operations do; plain faccessat would judge
// by the real one.
int PosixSystemCalls::mayWriteDirectory(int directory) {
  return result(::faccessat(directory, ".", W_OK, AT_EACCESS));
}

}  // namespace lopline
