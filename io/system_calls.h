#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lopline {

// Who may use a file: the bits and owner that a replacement file takes over from the file it
// replaces.
struct FileMode {
  mode_t permissions = 0644;
  uid_t owner = 0;
  gid_t group = 0;
};

// The narrow door through which lopline reaches the operating system. Every call returns 0 or a
// count on success and the negated errno on failure, so that a test double can stand in for the
// kernel and fail any single call.
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  // Returns a read-only descriptor.
  virtual int openForReading(const std::string& name) = 0;
  // Creates a new file that must not exist yet, readable by nobody beyond what `mode` allows at
  // any moment, and owned as `mode` says where the process may give files away. Returns a
  // write-only descriptor.
  virtual int createExclusive(const std::string& name, const FileMode& mode) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t write(int fd, const void* bytes, std::size_t size) = 0;
  virtual int seek(int fd, std::uint64_t offset) = 0;
  virtual int sync(int fd) = 0;
  // Puts the entry of `name` in its directory on stable storage.
  virtual int syncDirectoryOf(const std::string& name) = 0;
  virtual int close(int fd) = 0;
  // Returns 1 for a character device (terminal, /dev/null), 0 for anything else.
  virtual int isCharacterDevice(int fd) = 0;
  // Returns 1 for a regular file, 0 for anything else (a pipe cannot be sought on).
  virtual int isRegularFile(int fd) = 0;
  virtual int fileMode(const std::string& name, FileMode& mode) = 0;
  // Never replaces anything that exists under `to`.
  virtual int renameNoReplace(const std::string& from, const std::string& to) = 0;
  virtual int erase(const std::string& name) = 0;
  // The full path of the running program, or "" when it cannot be told.
  virtual std::string programPath() = 0;
};

// The kernel itself.
class PosixSystemCalls final : public SystemCalls {
 public:
  int openForReading(const std::string& name) override;
  int createExclusive(const std::string& name, const FileMode& mode) override;
  ssize_t read(int fd, void* buffer, std::size_t size) override;
  ssize_t write(int fd, const void* bytes, std::size_t size) override;
  int seek(int fd, std::uint64_t offset) override;
  int sync(int fd) override;
  int syncDirectoryOf(const std::string& name) override;
  int close(int fd) override;
  int isCharacterDevice(int fd) override;
  int isRegularFile(int fd) override;
  int fileMode(const std::string& name, FileMode& mode) override;
  int renameNoReplace(const std::string& from, const std::string& to) override;
  int erase(const std::string& name) override;
  std::string programPath() override;
};

}  // namespace lopline
