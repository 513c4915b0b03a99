#include "io/system_calls.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lopline {
namespace {

static_assert(currentDirectory == AT_FDCWD);

// errno is read before any other call can change it: an open that fails with ENOENT (2) comes back
// as -2.
int result(int value) { return value < 0 ? -errno : value; }

// The overload for byte counts, which may not fit an int.
ssize_t result(ssize_t value) { return value < 0 ? -errno : value; }

// Has three answers: 1, 0 or a negated errno, so a caller that tests for non-zero alone would take
// a failure for a yes.
int statMode(int fd, mode_t type) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return -errno;
  return (info.st_mode & S_IFMT) == type ? 1 : 0;
}

FileStatus statusOf(const struct stat& info) {
  return {S_ISREG(info.st_mode),
          {info.st_mode & 07777, info.st_uid, info.st_gid},
          info.st_dev,
          info.st_ino,
          static_cast<std::uint64_t>(info.st_size),
          info.st_mtim.tv_sec,
          info.st_mtim.tv_nsec};
}

}  // namespace

int PosixSystemCalls::openDirectory(const std::string& name) {
  return result(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int PosixSystemCalls::openForReading(int directory, const std::string& name) {
  // Without O_NONBLOCK the open of a named pipe would wait for a writer; it is of no use on
  // anything that can be cut, so it goes again at once.
  int fd = ::openat(directory, name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -errno;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
  int error = errno;
  ::close(fd);
  return -error;
}

int PosixSystemCalls::createExclusive(int directory, const std::string& name,
                                      const FileMode& mode) {
  // Created with the owner's bits only, so that nobody else can open it before it has the owner,
  // the group and the bits of the file it replaces; the bits come last.
  int fd = ::openat(directory, name.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    mode.permissions & S_IRWXU);
  if (fd < 0) return -errno;
  bool root = ::geteuid() == 0;
  if (::fchown(fd, root ? mode.owner : static_cast<uid_t>(-1), mode.group) == 0) return fd;
  // A plain user keeps their own group where they may not give the file the former one.
  if (!root && errno == EPERM) return fd;
  int error = errno;
  ::close(fd);
  ::unlinkat(directory, name.c_str(), 0);
  return -error;
}

int PosixSystemCalls::setPermissions(int fd, mode_t permissions) {
  return result(::fchmod(fd, permissions & 07777));
}

int PosixSystemCalls::hasOtherWriters(int fd) {
  // A read lease is granted only while nobody holds the file open for writing. It is given back
  // at once: held, it would keep a writer waiting and send this process SIGIO, which ends it
  // unless ignored, as it is meanwhile.
  struct sigaction ignore {}, former{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGIO, &ignore, &former);
  int leased = ::fcntl(fd, F_SETLEASE, F_RDLCK);
  int error = errno;
  if (leased == 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::sigaction(SIGIO, &former, nullptr);
  // Refused for another reason (not the file's owner, a file system without leases): no answer.
  return leased != 0 && error == EAGAIN ? 1 : 0;
}

namespace {

// Asks for a list or a value of unknown size, again while it grows between the two calls.
template <typename Ask>
int sizedQuery(std::string& text, Ask ask) {
  // If a value grows from 10 bytes to 14 between the calls, the second fails with ERANGE and the
  // loop asks for the size again.
  for (;;) {
    ssize_t size = ask(nullptr, 0);
    if (size < 0) return -errno;
    text.resize(static_cast<std::size_t>(size));
    // A second call with size 0 would only ask for the size again.
    if (size == 0) return 0;
    ssize_t got = ask(text.data(), text.size());
    if (got >= 0) {
      // The value may also have shrunk since its size was asked.
      text.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return -errno;
  }
}

}  // namespace

int PosixSystemCalls::listAttributes(int fd, std::string& names) {
  return sizedQuery(names, [fd](char* list, std::size_t size) {
    return ::flistxattr(fd, list, size);
  });
}

int PosixSystemCalls::getAttribute(int fd, const std::string& name, std::string& value) {
  return sizedQuery(value, [fd, &name](char* bytes, std::size_t size) {
    return ::fgetxattr(fd, name.c_str(), bytes, size);
  });
}

// Flags of 0 create the attribute or replace its value, whichever applies.
int PosixSystemCalls::setAttribute(int fd, const std::string& name, const std::string& value) {
  return result(::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0));
}

ssize_t PosixSystemCalls::read(int fd, void* buffer, std::size_t size) {
  return result(::read(fd, buffer, size));
}

ssize_t PosixSystemCalls::write(int fd, const void* bytes, std::size_t size) {
  return result(::write(fd, bytes, size));
}

int PosixSystemCalls::seek(int fd, std::uint64_t offset) {
  // The new position isn't returned, as one past 2 GiB would not fit the int.
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -errno : 0;
}

int PosixSystemCalls::sync(int fd) { return result(::fsync(fd)); }

int PosixSystemCalls::syncDirectory(int directory) {
  if (directory != AT_FDCWD) return result(::fsync(directory));
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  int synced = result(::fsync(fd));
  ::close(fd);
  return synced;
}

int PosixSystemCalls::close(int fd) { return result(::close(fd)); }

int PosixSystemCalls::isCharacterDevice(int fd) { return statMode(fd, S_IFCHR); }

int PosixSystemCalls::fileStatus(int fd, FileStatus& status) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return -errno;
  status = statusOf(info);
  return 0;
}

int PosixSystemCalls::nameStatus(int directory, const std::string& name, FileStatus& status) {
  struct stat info;
  if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  status = statusOf(info);
  return 0;
}

// The kernel checks and renames in one step, so a file that appears under `to` meanwhile is not
// lost.
int PosixSystemCalls::renameNoReplace(int directory, const std::string& from,
                                      const std::string& to) {
  return result(
      ::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE));
}

int PosixSystemCalls::link(int directory, const std::string& from, const std::string& to) {
  return result(::linkat(directory, from.c_str(), directory, to.c_str(), 0));
}

int PosixSystemCalls::erase(int directory, const std::string& name) {
  return result(::unlinkat(directory, name.c_str(), 0));
}

std::string PosixSystemCalls::programPath() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  return length < 0 ? std::string() : std::string(path, static_cast<std::size_t>(length));
}

ssize_t PosixSystemCalls::readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  return result(::pread(fd, buffer, size, static_cast<off_t>(offset)));
}

int PosixSystemCalls::isCached(int fd, std::uint64_t offset) {
  // RWF_NOWAIT refuses (EAGAIN) a read that would wait for the disk.
  char byte;
  struct iovec piece = {&byte, 1};
  return ::preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT) >= 0 ? 1 : 0;
}

int PosixSystemCalls::usableProcessors() {
  cpu_set_t set;
  // The call fails where the kernel's processor mask is larger than cpu_set_t; the answer is then
  // 1.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace lopline
