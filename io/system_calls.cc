#include "io/system_calls.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lopline {
namespace {

int result(int value) { return value < 0 ? -errno : value; }

ssize_t result(ssize_t value) { return value < 0 ? -errno : value; }

int statMode(int fd, mode_t type) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return -errno;
  return (info.st_mode & S_IFMT) == type ? 1 : 0;
}

}  // namespace

int PosixSystemCalls::openForReading(const std::string& name) {
  return result(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

int PosixSystemCalls::createExclusive(const std::string& name, const FileMode& mode) {
  // Created with the owner's bits only, so that nobody else can open it before it has the owner
  // and the bits of the file it replaces; giving it away first, because chown clears set-id bits.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                  mode.permissions & S_IRWXU);
  if (fd < 0) return -errno;
  bool ok = (::geteuid() != 0 || ::fchown(fd, mode.owner, mode.group) == 0) &&
            ::fchmod(fd, mode.permissions & 07777) == 0;
  if (ok) return fd;
  int error = errno;
  ::close(fd);
  ::unlink(name.c_str());
  return -error;
}

ssize_t PosixSystemCalls::read(int fd, void* buffer, std::size_t size) {
  return result(::read(fd, buffer, size));
}

ssize_t PosixSystemCalls::write(int fd, const void* bytes, std::size_t size) {
  return result(::write(fd, bytes, size));
}

int PosixSystemCalls::seek(int fd, std::uint64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -errno : 0;
}

int PosixSystemCalls::sync(int fd) { return result(::fsync(fd)); }

int PosixSystemCalls::syncDirectoryOf(const std::string& name) {
  std::size_t slash = name.rfind('/');
  std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  int synced = result(::fsync(fd));
  ::close(fd);
  return synced;
}

int PosixSystemCalls::close(int fd) { return result(::close(fd)); }

int PosixSystemCalls::isCharacterDevice(int fd) { return statMode(fd, S_IFCHR); }

int PosixSystemCalls::isRegularFile(int fd) { return statMode(fd, S_IFREG); }

int PosixSystemCalls::fileMode(const std::string& name, FileMode& mode) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return -errno;
  mode = {info.st_mode & 07777, info.st_uid, info.st_gid};
  return 0;
}

int PosixSystemCalls::renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -errno;
  // A file system without the flag: a hard link refuses an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return -errno;
  if (::unlink(from.c_str()) == 0) return 0;
  int error = errno;
  ::unlink(to.c_str());
  return -error;
}

int PosixSystemCalls::erase(const std::string& name) { return result(::unlink(name.c_str())); }

std::string PosixSystemCalls::programPath() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  return length < 0 ? std::string() : std::string(path, static_cast<std::size_t>(length));
}

}  // namespace lopline
