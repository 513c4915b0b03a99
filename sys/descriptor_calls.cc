// The calls of PosixSystemCalls on open descriptors: reading, writing and syncing them, their
// flags, owner, bits, leases and extended attributes, and what they are.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sys/call_result.h"
#include "sys/system_calls.h"

namespace lopline {
namespace {

using posix::result;

// A failed fstat comes back as a negated errno, which a plain truth test would take for yes, so
// callers must compare with 1.
int statMode(int fd, mode_t type) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return -errno;
  // The mask leaves only the type bits: mode 020620 & 0170000 gives 020000, which is S_IFCHR.
  return (info.st_mode & S_IFMT) == type ? 1 : 0;
}

int leaseType(Lease lease) {
  switch (lease) {
    case Lease::read: return F_RDLCK;
    case Lease::write: return F_WRLCK;
    case Lease::none: break;
  }
  return F_UNLCK;
}

// Asks for a list or a value of unknown size, again while it grows between the two calls.
template <typename Ask>
int sizedQuery(std::string& text, Ask ask) {
  for (;;) {
    ssize_t size = ask(nullptr, 0);
    if (size < 0) return -errno;
    text.resize(static_cast<std::size_t>(size));
    // A second call with size 0 would only ask for the size again, so an empty list or value has
    // to end here.
    if (size == 0) return 0;
    ssize_t got = ask(text.data(), text.size());
    if (got >= 0) {
      // The text may also have shrunk between the calls: sized for 40 bytes and filled with 25, it
      // must lose the 15 zero bytes at its end.
      text.resize(static_cast<std::size_t>(got));
      return 0;
    }
    // ERANGE says that the text outgrew the buffer, so its size is asked for afresh; every other
    // error is final.
    if (errno != ERANGE) return -errno;
  }
}

}  // namespace

// LOCK_NB makes a lock held elsewhere an immediate -EWOULDBLOCK, so any waiting is up to the
// caller.
int PosixSystemCalls::lockExclusive(int fd) { return result(::flock(fd, LOCK_EX | LOCK_NB)); }

// The copy takes the lowest free number from 3 up, never that of a standard descriptor, and is
// closed on exec, which plain dup would not arrange.
int PosixSystemCalls::duplicate(int fd) { return result(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); }

int PosixSystemCalls::fileFlags(int fd) { return result(::fcntl(fd, F_GETFL)); }

// F_SETFL replaces the status flags as a whole, so to change one of them start from what fileFlags
// returns.
int PosixSystemCalls::setFileFlags(int fd, int flags) {
  return result(::fcntl(fd, F_SETFL, flags));
}

int PosixSystemCalls::changeOwner(int fd, uid_t owner, gid_t group) {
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
  if (type == F_RDLCK) return static_cast<int>(Lease::read);
  if (type == F_WRLCK) return static_cast<int>(Lease::write);
  return static_cast<int>(Lease::none);
}

// The names arrive in one string, each ended by a null byte: "user.a" and "user.b" take 14 bytes.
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

// The new offset is not handed back, since one such as 3000000000 does not fit an int; success is
// 0.
int PosixSystemCalls::seek(int fd, std::uint64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -errno : 0;
}

int PosixSystemCalls::sync(int fd) { return result(::fsync(fd)); }

int PosixSystemCalls::syncDirectory(int directory) { return result(::fsync(directory)); }

// Linux frees the number even when close reports an error, so a failed close must not be repeated:
// the number may already belong to another file.
int PosixSystemCalls::close(int fd) { return result(::close(fd)); }

int PosixSystemCalls::isCharacterDevice(int fd) { return statMode(fd, S_IFCHR); }

int PosixSystemCalls::isTerminal(int fd) { return ::isatty(fd) == 1 ? 1 : 0; }

int PosixSystemCalls::fileStatus(int fd, FileStatus& status) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return -errno;
  status = posix::statusOf(info);
  return 0;
}

// The descriptor's own offset neither matters nor moves, so threads may read different places
// through one descriptor.
ssize_t PosixSystemCalls::readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  return result(::pread(fd, buffer, size, static_cast<off_t>(offset)));
}

// Probes a single byte, so the answer says nothing of a longer range. An offset at the end of the
// file reads 0 bytes and counts as cached; any error counts as not cached.
int PosixSystemCalls::isCached(int fd, std::uint64_t offset) {
  // RWF_NOWAIT refuses (EAGAIN) a read that would wait for the disk.
  char byte;
  struct iovec piece = {&byte, 1};
  return ::preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT) >= 0 ? 1 : 0;
}

int PosixSystemCalls::readAhead(int fd, std::uint64_t offset, std::uint64_t length) {
  // posix_fadvise returns its error rather than setting errno.
  return -::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                          POSIX_FADV_WILLNEED);
}

// Pages not yet written to disk stay in the cache, so sync first if they are to go too. A length
// of 0 reaches to the end of the file.
int PosixSystemCalls::dropFromCache(int fd, std::uint64_t offset, std::uint64_t length) {
  return -::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                          POSIX_FADV_DONTNEED);
}

}  // namespace lopline
