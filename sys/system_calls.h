#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lopline {

// Who may use a file: the bits and owner that a replacement file takes over from the file it
// replaces.
struct FileMode {
  mode_t permissions = 0644;
  uid_t owner = 0;
  gid_t group = 0;
};

// What lopline needs to know of an open file or of what lies under a name: whether it is a
// regular file, who may use it, and which file it is, so that a name can be checked to still
// name the file the run holds.
struct FileStatus {
  bool regular = false;
  bool directory = false;
  bool symlink = false;
  FileMode mode;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;  // bytes, of a regular file
  std::int64_t modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
  // The time of the last change of the file or of its entry: a rename sets it too.
  std::int64_t changedSeconds = 0;
  long changedNanoseconds = 0;
  std::uint64_t links = 1;  // the names the file has (st_nlink)

  bool sameFile(const FileStatus& other) const {
    return device == other.device && inode == other.inode;
  }
  // Whether nothing has been written to the file since `earlier` was taken, as far as its size
  // and its time of last change tell.
  bool unchangedSince(const FileStatus& earlier) const {
    return size == earlier.size && modifiedSeconds == earlier.modifiedSeconds &&
           modifiedNanoseconds == earlier.modifiedNanoseconds;
  }
  bool sameChangeTime(const FileStatus& other) const {
    return changedSeconds == other.changedSeconds &&
           changedNanoseconds == other.changedNanoseconds;
  }
};

// A lease on an open file: a read lease is granted only while nobody has the file open for
// writing, a write lease only while nobody else has it open at all. The kernel holds back
// another process's open that would conflict and tells the holder, whose lease then reads as
// `none` while the opener waits.
enum class Lease { none, read, write };

// Names are looked up relative to a directory descriptor; this one stands for the current
// directory.
inline constexpr int currentDirectory = -100;  // AT_FDCWD

// The narrow door through which lopline reaches the operating system. Every call returns 0 or a
// count on success and the negated errno on failure, so that a test double can stand in for the
// kernel and fail any single call. Most are one system call each; those that are several say so,
// as a test double fails them as one.
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  // Returns a descriptor that stands for `name` in `directory` as a place on a path, never
  // following a symbolic link: it can be looked at and looked up in, not read.
  virtual int openPathStep(int directory, const std::string& name) = 0;
  // Reads what the symbolic link that `pathStep` (from openPathStep) stands for points to: the
  // link that descriptor was opened on, whatever lies under its name by now.
  virtual int readLink(int pathStep, std::string& target) = 0;
  // Opens the directory that `pathStep` (from openPathStep) stands for, for reading: locks and
  // syncs need such a descriptor.
  virtual int reopenDirectory(int pathStep) = 0;
  // Takes the exclusive lock of the open file or directory, without waiting (flock).
  virtual int lockExclusive(int fd) = 0;
  // Waits `milliseconds`; a signal ends the wait early (EINTR).
  virtual int pause(int milliseconds) = 0;
  // The time on a clock that only goes forward, in milliseconds from a moment of its own
  // (CLOCK_MONOTONIC): a wait is measured on it, whatever becomes of the time of day.
  virtual std::int64_t monotonicMilliseconds() = 0;
  // A further descriptor of the same open file, above the standard ones.
  virtual int duplicate(int fd) = 0;
  // Returns a read-only descriptor of `name` in `directory`. A symbolic link as the last part of
  // the name is refused, and the open never waits for the writer of a named pipe: the
  // descriptor is non-blocking.
  virtual int openForReading(int directory, const std::string& name) = 0;
  // The open file's status flags (O_NONBLOCK, O_APPEND...), and new ones for it.
  virtual int fileFlags(int fd) = 0;
  virtual int setFileFlags(int fd, int flags) = 0;
  // Creates a new file that must not exist yet, readable and writable by its owner alone.
  // Returns a write-only descriptor whose every write goes to the end of the file, so that a
  // write of someone else's is never written over.
  virtual int createExclusive(int directory, const std::string& name) = 0;
  // Makes a new file in `directory` that has no name yet, readable and writable by its owner
  // alone, and returns a write-only descriptor whose every write goes to the end of the file
  // (O_TMPFILE): it goes with its last descriptor unless linkOpenFile names it. EOPNOTSUPP,
  // EISDIR or EINVAL where the file system or the kernel cannot.
  virtual int createUnnamed(int directory) = 0;
  // Gives the open file `fd` the further name `name` in `directory`, which must not exist; the
  // way for a file made by createUnnamed to get its name. Two calls where the kernel does not
  // link a descriptor itself for a process without CAP_DAC_READ_SEARCH: the same link through
  // the descriptor's entry in /proc/self/fd.
  virtual int linkOpenFile(int fd, int directory, const std::string& name) = 0;
  // Gives the open file `owner` and `group`; -1 leaves either as it is.
  virtual int changeOwner(int fd, uid_t owner, gid_t group) = 0;
  // Gives the open file the permission bits `permissions`.
  virtual int setPermissions(int fd, mode_t permissions) = 0;
  virtual int setLease(int fd, Lease lease) = 0;
  // Returns the lease held now, as a Lease, or the negated errno.
  virtual int getLease(int fd) = 0;
  // The names of the open file's extended attributes, each ended by a NUL byte, and the value of
  // one. Each is several system calls: the size asked first, then the bytes, again while they
  // grow between the two (ERANGE).
  virtual int listAttributes(int fd, std::string& names) = 0;
  virtual int getAttribute(int fd, const std::string& name, std::string& value) = 0;
  virtual int setAttribute(int fd, const std::string& name, const std::string& value) = 0;
  virtual int removeAttribute(int fd, const std::string& name) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t write(int fd, const void* bytes, std::size_t size) = 0;
  virtual int seek(int fd, std::uint64_t offset) = 0;
  virtual int sync(int fd) = 0;
  // Puts the entries of `directory` on stable storage.
  virtual int syncDirectory(int directory) = 0;
  virtual int close(int fd) = 0;
  // Returns 1 for a character device (terminal, /dev/null), 0 for anything else.
  virtual int isCharacterDevice(int fd) = 0;
  // Returns 1 for a terminal, 0 for anything else (isatty).
  virtual int isTerminal(int fd) = 0;
  // What the open file `fd` is.
  virtual int fileStatus(int fd, FileStatus& status) = 0;
  // What lies under `name` in `directory`, a symbolic link taken as itself.
  virtual int nameStatus(int directory, const std::string& name, FileStatus& status) = 0;
  // Never replaces anything that exists under `to`; both names lie in `directory`. Fails with
  // EINVAL where the file system cannot rename so, and ENOSYS where the kernel cannot.
  virtual int renameNoReplace(int directory, const std::string& from, const std::string& to) = 0;
  // Gives the file `from` the further name `to`, which must not exist; both lie in `directory`.
  virtual int link(int directory, const std::string& from, const std::string& to) = 0;
  // Swaps what the names `first` and `second` in `directory` hold, both of which must exist;
  // EINVAL where the file system cannot.
  virtual int exchange(int directory, const std::string& first, const std::string& second) = 0;
  virtual int erase(int directory, const std::string& name) = 0;
  // The full path of the running program, or "" when it cannot be told.
  virtual std::string programPath() = 0;
  // Returns a read-only descriptor of a file of the system's own, such as /proc/locks.
  virtual int openSystemFile(const std::string& path) = 0;
  // Returns a read-only descriptor of a file that the kernel itself keeps under /proc (`path`
  // starts with "/proc/"), reached inside the proc file system's own mount: where something is
  // mounted over /proc, over the file or over a directory on the way, EXDEV or ENOENT. A user
  // may mount so in a mount namespace of their own, and a run in a user namespace nested in it
  // would read what they wrote. Several system calls: /proc opened and looked at, then openat2.
  virtual int openKernelFile(const std::string& path) = 0;
  // The names in the directory `path`, without "." and "..". Several system calls: the directory
  // opened, read to its end by readdir (the only way POSIX reads one) and closed.
  virtual int listDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  // What `path` leads to, symbolic links followed.
  virtual int pathStatus(const std::string& path, FileStatus& status) = 0;
  // The process's effective user and its process number.
  virtual uid_t effectiveUser() = 0;
  virtual int processId() = 0;
  // The login name of `user` in the user database (getpwuid_r); ENOENT where it has none. Several
  // system calls, as the name service makes them (files opened and read, or a daemon asked),
  // again with a larger buffer while the entry does not fit (ERANGE).
  virtual int userName(uid_t user, std::string& name) = 0;
  // How far local time is ahead of UTC at the moment `seconds` after 1970-01-01 00:00 UTC, in
  // seconds (localtime_r); EOVERFLOW for a moment that local time cannot show. The first call in
  // a process is several system calls: the time zone is read then (TZ, /etc/localtime).
  virtual int utcOffset(std::int64_t seconds, std::int32_t& offset) = 0;
  // 0 where the process's effective user may write to `directory`, by its permission bits and
  // access control list (faccessat W_OK, AT_EACCESS); else the negated errno, EACCES for a no.
  virtual int mayWriteDirectory(int directory) = 0;

  // Reads from `offset` without moving the descriptor's position, so that several threads can
  // read one descriptor at once. Safe to call from any thread.
  virtual ssize_t readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) = 0;
  // Returns 1 when the byte at `offset` can be read without waiting for the disk (it is in the
  // page cache, or lies past the end), 0 when it cannot or the system cannot tell.
  virtual int isCached(int fd, std::uint64_t offset) = 0;
  // How many processors the process may run on: at least 1.
  virtual int usableProcessors() = 0;
  // Asks the kernel to start reading `length` bytes from `offset` into the page cache, and
  // returns without waiting for them (posix_fadvise WILLNEED); 0 or the negated errno. Safe to
  // call from any thread.
  virtual int readAhead(int fd, std::uint64_t offset, std::uint64_t length) = 0;
  // Tells the kernel that `length` bytes from `offset` will not be read again, so that their
  // pages leave the page cache now rather than when the file is erased (posix_fadvise DONTNEED;
  // pages not yet written back stay); 0 or the negated errno. Safe to call from any thread.
  virtual int dropFromCache(int fd, std::uint64_t offset, std::uint64_t length) = 0;
};

// The kernel itself. Its calls lie by what they act on: name_calls.cc (names in a directory),
// descriptor_calls.cc (open descriptors), process_calls.cc (the process, its machine and the
// system's files by path) and kernel_file.cc (openKernelFile).
class PosixSystemCalls final : public SystemCalls {
 public:
  int openPathStep(int directory, const std::string& name) override;
  int readLink(int pathStep, std::string& target) override;
  int reopenDirectory(int pathStep) override;
  int lockExclusive(int fd) override;
  int pause(int milliseconds) override;
  std::int64_t monotonicMilliseconds() override;
  int duplicate(int fd) override;
  int openForReading(int directory, const std::string& name) override;
  int fileFlags(int fd) override;
  int setFileFlags(int fd, int flags) override;
  int createExclusive(int directory, const std::string& name) override;
  int createUnnamed(int directory) override;
  int linkOpenFile(int fd, int directory, const std::string& name) override;
  int changeOwner(int fd, uid_t owner, gid_t group) override;
  int setPermissions(int fd, mode_t permissions) override;
  int setLease(int fd, Lease lease) override;
  int getLease(int fd) override;
  int listAttributes(int fd, std::string& names) override;
  int getAttribute(int fd, const std::string& name, std::string& value) override;
  int setAttribute(int fd, const std::string& name, const std::string& value) override;
  int removeAttribute(int fd, const std::string& name) override;
  ssize_t read(int fd, void* buffer, std::size_t size) override;
  ssize_t write(int fd, const void* bytes, std::size_t size) override;
  int seek(int fd, std::uint64_t offset) override;
  int sync(int fd) override;
  int syncDirectory(int directory) override;
  int close(int fd) override;
  int isCharacterDevice(int fd) override;
  int isTerminal(int fd) override;
  int fileStatus(int fd, FileStatus& status) override;
  int nameStatus(int directory, const std::string& name, FileStatus& status) override;
  int renameNoReplace(int directory, const std::string& from, const std::string& to) override;
  int link(int directory, const std::string& from, const std::string& to) override;
  int exchange(int directory, const std::string& first, const std::string& second) override;
  int erase(int directory, const std::string& name) override;
  std::string programPath() override;
  int openSystemFile(const std::string& path) override;
  int openKernelFile(const std::string& path) override;
  int listDirectory(const std::string& path, std::vector<std::string>& names) override;
  int pathStatus(const std::string& path, FileStatus& status) override;
  uid_t effectiveUser() override;
  int processId() override;
  int userName(uid_t user, std::string& name) override;
  int utcOffset(std::int64_t seconds, std::int32_t& offset) override;
  int mayWriteDirectory(int directory) override;
  ssize_t readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override;
  int isCached(int fd, std::uint64_t offset) override;
  int usableProcessors() override;
  int readAhead(int fd, std::uint64_t offset, std::uint64_t length) override;
  int dropFromCache(int fd, std::uint64_t offset, std::uint64_t length) override;
};

}  // namespace lopline
