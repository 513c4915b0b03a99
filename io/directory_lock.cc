#include "io/directory_lock.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <optional>
#include <string>

#include "io/failure.h"
#include "io/system_file.h"
#include "text/failure_cause.h"
#include "text/system_files.h"

namespace lopline {
namespace {

constexpr int pollMilliseconds = 50;
constexpr int longestWaitMilliseconds = 10 * 60 * 1000;

// The users whose runs this run waits for: root, the directory's owner, the run's own user, and
// the owner of the file it is to cut, who may cut it too.
struct Peers {
  uid_t directoryOwner;
  uid_t runUser;
  std::optional<uid_t> fileOwner;

  bool include(uid_t user) const {
    return user == 0 || user == directoryOwner || user == runUser || user == fileOwner;
  }
};

Peers peersOf(SystemCalls& system, const FileDirectory& directory, uid_t runUser) {
  Peers peers{directory.status().mode.owner, runUser, std::nullopt};
  FileStatus file;
  if (system.nameStatus(directory.descriptor(), directory.entryName(), file) == 0) {
    peers.fileOwner = file.mode.owner;
  }
  return peers;
}

// Whether the process `pid` could be a run in this directory. A process gone meanwhile is taken
// as one: the lock is free soon.
bool mayBeARun(SystemCalls& system, int pid, const Peers& peers) {
  std::string status;
  if (readSystemFile(system, "/proc/" + std::to_string(pid) + "/status", status) != 0) return true;
  std::optional<std::uint32_t> user = effectiveUserOf(status);
  return !user || peers.include(*user);
}

// Whether the lock is held by a process that could be a run in this directory; also when
// /proc/locks does not show the holder, who may have let go just now.
bool heldByARun(SystemCalls& system, const FileDirectory& directory, const Peers& peers) {
  std::string locks;
  if (readSystemFile(system, "/proc/locks", locks) != 0) return true;
  const FileStatus& place = directory.status();
  std::vector<int> holders =
      flockHolders(locks, major(place.device), minor(place.device), place.inode);
  if (holders.empty()) return true;
  for (int pid : holders) {
    if (mayBeARun(system, pid, peers)) return true;
  }
  return false;
}

// Someone at a terminal learns why nothing happens yet; a log or a mail of cron's gets no such
// line, as the wait may well end by itself. Nothing is checked: the line is no part of the run.
void tellWaiting(SystemCalls& system, const std::string& fileName) {
  if (system.isTerminal(2) != 1) return;
  std::string line = waitingLine(fileName);
  system.write(2, line.data(), line.size());
}

}  // namespace

void lockDirectory(SystemCalls& system, const FileDirectory& directory) {
  std::optional<Peers> peers;  // looked up once the lock is found held
  for (int waited = 0;; waited += pollMilliseconds) {
    int locked = system.lockExclusive(directory.descriptor());
    if (locked == 0 || locked == -ENOLCK || locked == -EOPNOTSUPP || locked == -EINVAL) return;
    if (locked != -EWOULDBLOCK) {
      recordIfFailed(locked);
      return;
    }
    if (!peers) peers = peersOf(system, directory, system.effectiveUser());
    if (!heldByARun(system, directory, *peers)) return;
    if (waited == 0) tellWaiting(system, directory.fileName());
    if (waited >= longestWaitMilliseconds) {
      setPendingFailure(lockWaitFailure);
      return;
    }
    // A break cuts the pause short and ends the wait.
    system.pause(pollMilliseconds);
    checkUserBreak();
    if (pendingFailure() != 0) return;
  }
}

}  // namespace lopline
