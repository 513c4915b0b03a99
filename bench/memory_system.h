#pragma once

#include <cerrno>
#include <cstddef>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "text/page_buffer.h"
#include "sys/system_calls.h"

namespace lopline::bench {

// A file's bytes. Reads copy them out from page-aligned storage at offsets that are whole blocks,
// as the kernel copies out of its file cache, so that a copy into a stream's buffer meets the
// same alignment in memory here as in a real run: on some processors that alone makes it several
// times slower.
using FileBytes = PageBuffer;

// Files kept in memory, so that the benchmarks time lopline's own work and no kernel. Standard
// output (descriptor 1) is a sink that only counts what it is given, and may pose as a character
// device the way a console or /dev/null does. Files created here count what is written to them
// without keeping it, so that no run pays for fresh memory that a file cache would have reused.
class MemorySystem final : public SystemCalls {
 public:
  std::map<std::string, FileBytes> files;
  bool outputIsDevice = false;
  std::size_t outputBytes = 0;
  std::size_t outputWrites = 0;
  std::size_t writtenBytes = 0;  // to files other than standard output
  // Where in its page the buffer of the last read lies: between 1 and 31 copies run slowly on
  // some processors.
  std::size_t readBufferPageOffset = 0;

  void addFile(const std::string& name, std::string_view bytes) {
    files[name].assign(bytes.begin(), bytes.end());
  }

  // One directory, of root's, that every path leads to.
  int openPathStep(int, const std::string&) override { return newDirectory(); }
  int readLink(int, std::string&) override { return -EINVAL; }
  int reopenDirectory(int) override { return newDirectory(); }
  int lockExclusive(int) override { return 0; }
  int pause(int) override { return 0; }
  std::int64_t monotonicMilliseconds() override { return 0; }
  int duplicate(int fd) override;
  int openForReading(int directory, const std::string& name) override;
  int fileFlags(int) override { return 0; }
  int setFileFlags(int, int) override { return 0; }
  int createExclusive(int directory, const std::string& name) override;
  int changeOwner(int, uid_t, gid_t) override { return 0; }
  int setPermissions(int, mode_t) override { return 0; }
  int setLease(int, Lease) override { return 0; }
  int getLease(int) override { return static_cast<int>(Lease::read); }
  int listAttributes(int, std::string& names) override {
    names.clear();
    return 0;
  }
  int getAttribute(int, const std::string&, std::string&) override { return -ENODATA; }
  int setAttribute(int, const std::string&, const std::string&) override { return 0; }
  int removeAttribute(int, const std::string&) override { return -ENODATA; }
  ssize_t read(int fd, void* buffer, std::size_t size) override;
  ssize_t write(int fd, const void* bytes, std::size_t size) override;
  int seek(int fd, std::uint64_t offset) override;
  int sync(int fd) override;
  int syncDirectory(int) override { return 0; }
  int close(int fd) override;
  int isCharacterDevice(int fd) override;
  int isTerminal(int) override { return 0; }
  int fileStatus(int fd, FileStatus& status) override;
  int nameStatus(int directory, const std::string& name, FileStatus& status) override;
  int renameNoReplace(int directory, const std::string& from, const std::string& to) override;
  int link(int, const std::string&, const std::string&) override { return -ENOSYS; }
  int createUnnamed(int) override { return -EOPNOTSUPP; }
  int linkOpenFile(int, int, const std::string&) override { return -ENOSYS; }
  int exchange(int directory, const std::string& first, const std::string& second) override;
  int erase(int directory, const std::string& name) override;
  std::string programPath() override { return "/bench/lopline"; }
  int openSystemFile(const std::string&) override { return -ENOENT; }
  int openKernelFile(const std::string&) override { return -ENOENT; }
  int listDirectory(const std::string&, std::vector<std::string>&) override { return -ENOENT; }
  int pathStatus(const std::string&, FileStatus&) override { return -ENOENT; }
  uid_t effectiveUser() override { return 0; }
  int processId() override { return 1; }
  int userName(uid_t, std::string&) override { return -ENOENT; }
  int utcOffset(std::int64_t, std::int32_t& offset) override {
    offset = 0;
    return 0;
  }
  int mayWriteDirectory(int) override { return 0; }
  // Reads at an offset, from one thread at a time here: the benchmarks count on one thread.
  ssize_t readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override;
  int isCached(int, std::uint64_t) override { return 1; }
  int readAhead(int, std::uint64_t, std::uint64_t) override { return 0; }
  int dropFromCache(int, std::uint64_t, std::uint64_t) override { return 0; }
  int usableProcessors() override { return 1; }

 private:
  struct Handle {
    std::string name;
    std::size_t offset = 0;
    bool created = false;
    std::size_t written = 0;  // created: the bytes it would hold
  };

  // Each name is a file of its own, told apart by where its entry lies.
  FileStatus statusOfName(const std::string& name);

  int newDirectory() {
    directories_.push_back(nextHandle_);
    return nextHandle_++;
  }

  static constexpr int standardOutput = 1;
  Handle* handleOf(int fd);

  std::map<int, Handle> handles_;
  std::vector<int> directories_;
  int nextHandle_ = 3;
};

}  // namespace lopline::bench
