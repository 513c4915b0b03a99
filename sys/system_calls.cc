/*
 * Carries out file, lease, attribute and process requests straight on the Linux kernel and C
 * library, turning their -1 and errno into one negated value. Simple calls pass through `result`,
 * while calls that fill a caller's object return 0 and write to it through a reference. No state
 * is kept between calls: a descriptor that an open hands out belongs to the caller until it goes
 * back through `close`. A call that fails must have its errno read before anything else runs,
 * since a later library call may overwrite it.
 */
#include "sys/system_calls.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sched.h>
#include <stdio.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace lopline {
namespace {

// The header spells the number out without including <fcntl.h>; this stops the build if the two
// ever differ.
static_assert(currentDirectory == AT_FDCWD);

// The argument is evaluated before the body, so errno still belongs to the wrapped call: -1 with
// errno ENOENT (2) becomes -2, while a descriptor such as 5 passes unchanged.
int result(int value) { return value < 0 ? -errno : value; }

// A separate overload keeps byte counts at full width, as they need not fit an int.
ssize_t result(ssize_t value) { return value < 0 ? -errno : value; }

int statMode(int fd, mode_t type) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return -errno;
  // The type is a field of several bits, not a set of flags, so it is masked out and compared
  // whole. A block device (0060000) contains the bit of a character device (0020000), and a plain
  // bit test would confuse them.
  return (info.st_mode & S_IFMT) == type ? 1 : 0;
}

// The values are matched to the fields of FileStatus by position alone, so both orders must change
// together. Only the permission bits of the mode are kept: 0100644 becomes a regular file with
// 0644.
FileStatus statusOf(const struct stat& info) {
  return {S_ISREG(info.st_mode),
          S_ISDIR(info.st_mode),
          S_ISLNK(info.st_mode),
          {info.st_mode & 07777, info.st_uid, info.st_gid},
          info.st_dev,
          info.st_ino,
          static_cast<std::uint64_t>(info.st_size),
          info.st_mtim.tv_sec,
          info.st_mtim.tv_nsec,
          info.st_ctim.tv_sec,
          info.st_ctim.tv_nsec,
          static_cast<std::uint64_t>(info.st_nlink)};
}

int leaseType(Lease lease) {
  switch (lease) {
    case Lease::read: return F_RDLCK;
    case Lease::write: return F_WRLCK;
    case Lease::none: break;
  }
  // Setting this type gives up the lease that is held.
  return F_UNLCK;
}

}  // namespace

int PosixSystemCalls::openPathStep(int directory, const std::string& name) {
  // Together with O_PATH, O_NOFOLLOW opens a final symbolic link itself instead of failing with
  // ELOOP, which gives `readLink` a descriptor to read.
  return result(::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

int PosixSystemCalls::readLink(int pathStep, std::string& target) {
  char path[PATH_MAX];
  // An empty name reads the link that an O_PATH|O_NOFOLLOW descriptor stands for.
  ssize_t length = ::readlinkat(pathStep, "", path, sizeof path);
  if (length < 0) return -errno;
  // readlinkat cuts a long target short without an error, so a completely filled buffer cannot be
  // told from a truncated one and is refused.
  if (static_cast<std::size_t>(length) == sizeof path) return -ENAMETOOLONG;
  target.assign(path, static_cast<std::size_t>(length));
  return 0;
}

int PosixSystemCalls::reopenDirectory(int pathStep) {
  // Looking up "." from the descriptor reaches the same directory even if its name has since been
  // moved or reused.
  return result(::openat(pathStep, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The lock belongs to the open file, so a descriptor from `duplicate` shares it; one held
// elsewhere gives -EWOULDBLOCK.
int PosixSystemCalls::lockExclusive(int fd) { return result(::flock(fd, LOCK_EX | LOCK_NB)); }

int PosixSystemCalls::pause(int milliseconds) {
  // The nanoseconds must stay below one second, hence the split: 1500 gives 1 s and 500000000 ns.
  struct timespec wait = {milliseconds / 1000, milliseconds % 1000 * 1000000L};
  return result(::nanosleep(&wait, nullptr));
}

std::int64_t PosixSystemCalls::monotonicMilliseconds() {
  // This clock cannot fail on Linux.
  struct timespec now = {0, 0};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The 3 is the lowest number the new descriptor may get, past standard input, output and error.
// Position and status flags are shared with `fd`.
int PosixSystemCalls::duplicate(int fd) { return result(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); }

int PosixSystemCalls::openForReading(int directory, const std::string& name) {
  return result(
      ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

int PosixSystemCalls::fileFlags(int fd) { return result(::fcntl(fd, F_GETFL)); }

int PosixSystemCalls::setFileFlags(int fd, int flags) {
  // F_SETFL replaces the whole set of changeable flags, so to alter one, start from what
  // `fileFlags` returned.
  return result(::fcntl(fd, F_SETFL, flags));
}

int PosixSystemCalls::createExclusive(int directory, const std::string& name) {
  return result(::openat(directory, name.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                         S_IRUSR | S_IWUSR));
}

int PosixSystemCalls::changeOwner(int fd, uid_t owner, gid_t group) {
  // A change of owner can clear the set-user-ID and set-group-ID bits, so permissions that include
  // them have to be set afterwards.
  return result(::fchown(fd, owner, group));
}

int PosixSystemCalls::setPermissions(int fd, mode_t permissions) {
  return result(::fchmod(fd, permissions & 07777));
}

int PosixSystemCalls::setLease(int fd, Lease lease) {
  return result(::fcntl(fd, F_SETLEASE, leaseType(lease)));
}

int PosixSystemCalls::getLease(int fd) {
  int type = ::fcntl(fd, F_GETLEASE);
  if (type < 0) return -errno;
  // The kernel's numbers are not those of Lease: F_RDLCK is commonly 0, which is Lease::none here,
  // so each is translated.
  if (type == F_RDLCK) return static_cast<int>(Lease::read);
  if (type == F_WRLCK) return static_cast<int>(Lease::write);
  return static_cast<int>(Lease::none);
}

namespace {

// Asks for a list or a value of unknown size, again while it grows between the two calls.
template <typename Ask>
int sizedQuery(std::string& text, Ask ask) {
  for (;;) {
    ssize_t size = ask(nullptr, 0);
    if (size < 0) return -errno;
    text.resize(static_cast<std::size_t>(size));
    // An empty result must end here, as a second call with size 0 would only ask for the size
    // again.
    if (size == 0) return 0;
    ssize_t got = ask(text.data(), text.size());
    if (got >= 0) {
      // The data may have shrunk since its size was asked, so the text is cut to what really
      // arrived.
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

int PosixSystemCalls::setAttribute(int fd, const std::string& name, const std::string& value) {
  // Flags of 0 create the attribute or replace it; passing the size keeps NUL bytes within the
  // value.
  return result(::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0));
}

int PosixSystemCalls::removeAttribute(int fd, const std::string& name) {
  return result(::fremovexattr(fd, name.c_str()));
}

ssize_t PosixSystemCalls::read(int fd, void* buffer, std::size_t size) {
  return result(::read(fd, buffer, size));
}

ssize_t PosixSystemCalls::write(int fd, const void* bytes, std::size_t size) {
  return result(::write(fd, bytes, size));
}

int PosixSystemCalls::seek(int fd, std::uint64_t offset) {
  // The new position is not returned, as it may not fit an int: 3 GiB would turn negative and look
  // like an error.
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -errno : 0;
}

int PosixSystemCalls::sync(int fd) { return result(::fsync(fd)); }

int PosixSystemCalls::syncDirectory(int directory) { return result(::fsync(directory)); }

int PosixSystemCalls::close(int fd) { return result(::close(fd)); }

int PosixSystemCalls::isCharacterDevice(int fd) { return statMode(fd, S_IFCHR); }

// Unlike `isCharacterDevice`, a failure such as a bad descriptor also counts as 0.
int PosixSystemCalls::isTerminal(int fd) { return ::isatty(fd) == 1 ? 1 : 0; }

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

int PosixSystemCalls::renameNoReplace(int directory, const std::string& from,
                                      const std::string& to) {
  return result(
      ::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE));
}

int PosixSystemCalls::link(int directory, const std::string& from, const std::string& to) {
  return result(::linkat(directory, from.c_str(), directory, to.c_str(), 0));
}

int PosixSystemCalls::exchange(int directory, const std::string& first,
                               const std::string& second) {
  return result(
      ::renameat2(directory, first.c_str(), directory, second.c_str(), RENAME_EXCHANGE));
}

int PosixSystemCalls::erase(int directory, const std::string& name) {
  // Without AT_REMOVEDIR a directory is refused, so only other kinds of entry are removed.
  return result(::unlinkat(directory, name.c_str(), 0));
}

std::string PosixSystemCalls::programPath() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no closing NUL, so the length must come from its return value.
  return length < 0 ? std::string() : std::string(path, static_cast<std::size_t>(length));
}

int PosixSystemCalls::openSystemFile(const std::string& path) {
  return result(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

int PosixSystemCalls::listDirectory(const std::string& path, std::vector<std::string>& names) {
  DIR* directory = ::opendir(path.c_str());
  if (!directory) return -errno;
  names.clear();
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared first.
  errno = 0;
  while (const struct dirent* entry = ::readdir(directory)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  // Saved before closedir, which may set errno itself.
  int error = errno;
  ::closedir(directory);
  return -error;
}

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
    // Doubling from 1024 bytes stops at 1 MiB; an entry still too large then fails with -ERANGE.
    if (error == ERANGE && buffer.size() < 1024 * 1024) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0) return -error;
    // An unknown user is no error to getpwuid_r: it returns 0 and leaves `found` null.
    if (!found) return -ENOENT;
    // `pw_name` points into `buffer`, so it is copied before the buffer goes away.
    name = entry.pw_name;
    return 0;
  }
}

int PosixSystemCalls::utcOffset(std::int64_t seconds, std::int32_t& offset) {
  time_t moment = static_cast<time_t>(seconds);
  struct tm local;
  if (!::localtime_r(&moment, &local)) return -EOVERFLOW;
  offset = static_cast<std::int32_t>(local.tm_gmtoff);
  return 0;
}

int PosixSystemCalls::mayWriteDirectory(int directory) {
  return result(::faccessat(directory, ".", W_OK, AT_EACCESS));
}

ssize_t PosixSystemCalls::readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  return result(::pread(fd, buffer, size, static_cast<off_t>(offset)));
}

int PosixSystemCalls::isCached(int fd, std::uint64_t offset) {
  // RWF_NOWAIT refuses (EAGAIN) a read that would wait for the disk.
  char byte;
  struct iovec piece = {&byte, 1};
  // A read past the end returns 0 bytes and so counts as cached; any error gives 0, never a
  // negated errno.
  return ::preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT) >= 0 ? 1 : 0;
}

int PosixSystemCalls::readAhead(int fd, std::uint64_t offset, std::uint64_t length) {
  // posix_fadvise returns its error rather than setting errno.
  return -::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                          POSIX_FADV_WILLNEED);
}

int PosixSystemCalls::usableProcessors() {
  cpu_set_t set;
  // A failed query falls back to one processor, so the caller never sees an error.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace lopline
