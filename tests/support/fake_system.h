#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sys/system_calls.h"

namespace lopline::testing {

// A file system in memory that stands in for the kernel, records every call and can fail, or
// deliver a user break at, the nth call of any kind.
class FakeSystem final : public SystemCalls {
 public:
  enum class Call {
    openPathStep,
    readLink,
    reopenDirectory,
    lockExclusive,
    pause,
    duplicate,
    openForReading,
    fileFlags,
    setFileFlags,
    createExclusive,
    read,
    write,
    seek,
    sync,
    syncDirectory,
    close,
    isCharacterDevice,
    isTerminal,
    fileStatus,
    nameStatus,
    rename,
    erase,
    readAt,
    isCached,
    usableProcessors,
    setPermissions,
    changeOwner,
    setLease,
    getLease,
    listAttributes,
    getAttribute,
    setAttribute,
    removeAttribute,
    link,
    exchange,
    openSystemFile,
    openKernelFile,
    listDirectory,
    pathStatus,
    userName,
    utcOffset,
    mayWriteDirectory,
    readAhead,
    createUnnamed,
    linkOpenFile,
    dropFromCache,
  };
  static constexpr int callKinds = static_cast<int>(Call::dropFromCache) + 1;
  static const char* nameOf(Call call);

  struct File {
    std::string bytes;
    FileMode mode;
    bool regular = true;
    bool synced = false;
    ino_t inode = 0;  // which file it is: every file made gets a number of its own
    std::int64_t changes = 0;  // writes to it so far: its time of last change
    std::int64_t statusChanges = 0;  // renames, owners, bits, attributes: with the writes its ctime
    std::map<std::string, std::string> attributes;
    bool writtenElsewhere = false;  // another process holds it open for writing
  };

  // The disk: what lies under each name.
  std::map<std::string, std::shared_ptr<File>> files;
  // Everything written to standard output (descriptor 1), and to standard error (2).
  std::string output;
  std::string errors;
  bool outputIsDevice = false;
  bool errorsOnTerminal = false;  // standard error (2) is a terminal
  // Bytes that standard output still takes; a write beyond is cut short, then refused (ENOSPC).
  std::size_t outputRoom = SIZE_MAX;
  // Bytes that each new file can hold, as a file size limit does (EFBIG beyond).
  std::size_t fileSizeLimit = SIZE_MAX;
  // The errno with which every rename fails, as on a file system that cannot rename without
  // replacing (EINVAL) or a kernel without that call (ENOSYS); 0 for none.
  int renameRefusal = 0;
  // Whether new files can be made without a name (createUnnamed): by default not, as on a file
  // system without O_TMPFILE, so that a run renames the former file aside.
  bool unnamedFiles = false;
  // The system's own files that openSystemFile and openKernelFile find, by path
  // (/proc/self/cgroup, ...); every other is missing, as where /proc is not mounted.
  std::map<std::string, std::string> systemFiles;
  // Another run holds the lock of every directory (lockExclusive refuses, EWOULDBLOCK).
  bool directoriesLocked = false;
  // Who every directory belongs to and its bits, and the access control list that each has in
  // system.posix_acl_access ("" for none).
  FileMode directoriesMode = {0755, 0, 0};
  std::string directoriesAccessList;
  // The run's effective user.
  uid_t runUser = 0;
  // The directories under /proc that listDirectory finds, by path, and the errno with which
  // openSystemFile, openKernelFile or listDirectory refuses a path (EACCES for another user's
  // process).
  std::map<std::string, std::vector<std::string>> systemDirectories;
  std::map<std::string, int> refusedSystemPaths;
  // The clock that only goes forward (monotonicMilliseconds): a pause moves it on by its own
  // length, and every call of a kind by the time given here.
  std::int64_t clockMilliseconds = 0;
  std::map<Call, std::int64_t> callMilliseconds;
  // The user database (userName), and local time's distance from UTC (utcOffset).
  std::map<uid_t, std::string> userNames = {{0, "root"}, {1000, "user"}};
  std::int32_t localOffset = 0;
  // What usableProcessors answers, and whether files are in the page cache (isCached).
  int processors = 1;
  bool pageCached = true;
  // A read of a file from this offset on waits, before it is made, until the thread that reads
  // ahead has asked once (at most 10 s), as a slow disk would hold the reader: a test then sees
  // the advice of a count whose thread would otherwise race with its end.
  std::uint64_t readsAwaitAdviceFrom = UINT64_MAX;
  // Every call made, in order, for instance "sync lines.txt" or "erase $tmp$tmp.666".
  std::vector<std::string> log;
  std::vector<Call> calls;  // the kind of each call of the log
  // Names whose contents are recorded before every call, in `before`: before[i][k] is what lay
  // under watched[k] just before call i of the log.
  std::vector<std::string> watched;
  std::vector<std::vector<std::string>> before;

  // The nth call of a kind (counted from 1) fails with `error`.
  void failCall(Call call, int nth, int error);
  // The nth call of a kind is interrupted by a user break.
  void breakAtCall(Call call, int nth);
  // Just before the nth call of a kind, someone else moves what lies under `name` to
  // `name + "~"` and puts a file of their own there (bytes "impostor").
  void swapBeforeCall(Call call, int nth, const std::string& name);
  // Just before the nth call of a kind, someone else does `deed` to the disk.
  void beforeCall(Call call, int nth, std::function<void(FakeSystem&)> deed);
  int callCount(Call call) const { return counts_[static_cast<int>(call)]; }

  void putFile(const std::string& name, std::string bytes, mode_t permissions = 0640);
  bool exists(const std::string& name) const { return files.count(name) > 0; }
  // The bytes under a name; "<none>" when nothing lies there.
  std::string contents(const std::string& name) const;

  int openPathStep(int directory, const std::string& name) override;
  int readLink(int pathStep, std::string& target) override;
  int reopenDirectory(int pathStep) override;
  int lockExclusive(int fd) override;
  int pause(int milliseconds) override;
  std::int64_t monotonicMilliseconds() override { return clockMilliseconds; }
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
  std::string programPath() override { return "/usr/bin/lopline"; }
  int openSystemFile(const std::string& path) override;
  int openKernelFile(const std::string& path) override;
  int listDirectory(const std::string& path, std::vector<std::string>& names) override;
  int pathStatus(const std::string& path, FileStatus& status) override;
  uid_t effectiveUser() override { return runUser; }
  int processId() override { return 1; }
  int userName(uid_t user, std::string& name) override;
  int utcOffset(std::int64_t seconds, std::int32_t& offset) override;
  int mayWriteDirectory(int directory) override;
  // These three may be called from several threads at once.
  ssize_t readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override;
  int isCached(int fd, std::uint64_t offset) override;
  int readAhead(int fd, std::uint64_t offset, std::uint64_t length) override;
  int dropFromCache(int fd, std::uint64_t offset, std::uint64_t length) override;
  int usableProcessors() override;

 private:
  struct Handle {
    std::shared_ptr<File> file;
    std::string name;
    std::size_t position = 0;
    bool appends = false;  // every write goes to the end
    Lease lease = Lease::none;
  };

  // Counts and logs the call; returns the negated errno it is to fail with, or 0.
  int enter(Call call, const std::string& what);
  std::string describe(int fd) const;
  int newDirectoryHandle(const std::string& prefix);
  std::shared_ptr<File> newFile(std::string bytes, const FileMode& mode);
  // A descriptor of what systemFiles holds under `path`.
  int openOfSystemFiles(const std::string& path);
  File* fileOf(int fd);
  // The name on the disk of `name` in `directory`: directories are prefixes of names, and the
  // current one is none.
  std::string pathOf(int directory, const std::string& name) const;

  int counts_[callKinds] = {};
  std::map<std::pair<int, int>, int> faults_;  // (kind, nth) -> errno; EINTR for a break
  std::map<std::pair<int, int>, std::function<void(FakeSystem&)>> deeds_;  // done before a call
  std::map<int, Handle> handles_;
  std::map<int, std::string> directories_;  // descriptor -> prefix of the names in it
  int nextHandle_ = 3;
  ino_t nextInode_ = 1;
  std::mutex threads_;  // held by the calls that threads make
  // Held while a call is noted (its count, the log, the deeds and faults): the run's own thread
  // makes calls while a thread of the run asks the kernel to read ahead. Deeds may call again.
  std::recursive_mutex noting_;
  // The advice given so far, for the reads that await it.
  std::mutex adviceMutex_;
  std::condition_variable adviceGiven_;
  int advice_ = 0;
};

}  // namespace lopline::testing
