#include "io/directory_lock.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <string>

#include "io/failure.h"
#include "io/system_files.h"

namespace lopline {
namespace {

constexpr int pollMilliseconds = 50;
constexpr int longestWaitMilliseconds = 10 * 60 * 1000;

// Whether the process `pid` could be a run in this directory: one of root, of the directory's
// owner or of this run's user. A process gone meanwhile is taken as one: the lock is free soon.
bool mayBeARun(SystemCalls& system, int pid, uid_t owner, uid_t runUser) {
  std::string status;
  if (system.readSystemFile("/proc/" + std::to_string(pid) + "/status", status) != 0) return true;
  std::optional<std::uint32_t> user = effectiveUserOf(status);
  return !user || *user == 0 || *user == owner || *user == runUser;
}

// Whether the lock is held by a process that could be a run in this directory; also when
// /proc/locks does not show the holder, who may have let go just now.
bool heldByARun(SystemCalls& system, const FileDirectory& directory, uid_t runUser) {
  std::string locks;
  if (system.readSystemFile("/proc/locks", locks) != 0) return true;
  const FileStatus& place = directory.status();
  std::vector<int> holders =
      flockHolders(locks, major(place.device), minor(place.device), place.inode);
  if (holders.empty()) return true;
  for (int pid : holders) {
    if (mayBeARun(system, pid, place.mode.owner, runUser)) return true;
  }
  return false;
}

}  // namespace

void lockDirectory(SystemCalls& system, const FileDirectory& directory) {
  const uid_t runUser = system.effectiveUser();
  for (int waited = 0;; waited += pollMilliseconds) {
    int locked = system.lockExclusive(directory.descriptor());
    if (locked == 0 || locked == -ENOLCK || locked == -EOPNOTSUPP || locked == -EINVAL) return;
    if (locked != -EWOULDBLOCK) {
      recordIfFailed(locked);
      return;
    }
    if (!heldByARun(system, directory, runUser)) return;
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
