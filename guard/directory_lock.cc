#include "guard/directory_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "sys/failure.h"
#include "guard/lock_holders.h"
#include "text/failure_cause.h"

namespace lopline {
namespace {

constexpr int pollMilliseconds = 50;
constexpr std::int64_t longestWaitMilliseconds = 10 * 60 * 1000;

// Someone at a terminal learns why nothing happens yet; a log or a mail of cron's gets no such
// line, as the wait may well end by itself. Nothing is checked: the line is no part of the run.
void tellWaiting(SystemCalls& system, const std::string& fileName) {
  if (system.isTerminal(2) != 1) return;
  std::string line = waitingLine(fileName);
  system.write(2, line.data(), line.size());
}

// Whether the lock stays the run's to wait for, by what /proc tells of its holder. A holder
// that /proc/locks does not show may have let go just now: the lock is asked for once more at
// once, and where it is held and still not shown, its holder lies out of the run's sight (in
// another PID namespace, whose locks /proc/locks leaves out) and holds up nobody.
class Watch {
 public:
  Watch(SystemCalls& system, const FileDirectory& directory) : holders_(system, directory) {}
  enum class Next { wait, askAgain, goOn };
  Next afterRefusal() {
    LockHolder holder = holders_.look();
    bool unseenBefore = unseen_;
    unseen_ = holder == LockHolder::unseen;
    if (holder == LockHolder::aRun) return Next::wait;
    return unseen_ && !unseenBefore ? Next::askAgain : Next::goOn;
  }

 private:
  LockHolders holders_;
  bool unseen_ = false;
};

}  // namespace

void lockDirectory(SystemCalls& system, const FileDirectory& directory) {
  std::optional<Watch> watch;  // set up once the lock is found held
  std::optional<std::int64_t> since;  // when the wait began, on the clock that only goes forward
  for (;;) {
    int locked = system.lockExclusive(directory.descriptor());
    if (locked == 0 || locked == -ENOLCK || locked == -EOPNOTSUPP || locked == -EINVAL) return;
    if (locked != -EWOULDBLOCK) {
      recordIfFailed(locked);
      return;
    }
    if (!watch) watch.emplace(system, directory);
    Watch::Next next = watch->afterRefusal();
    if (next == Watch::Next::goOn) return;
    if (next == Watch::Next::askAgain) continue;
    // Ten minutes of the clock, whatever the pauses and the looks into /proc took.
    std::int64_t now = system.monotonicMilliseconds();
    if (!since) {
      since = now;
      tellWaiting(system, directory.fileName());
    }
    std::int64_t waited = now - *since;
    if (waited >= longestWaitMilliseconds) {
      setPendingFailure(lockWaitFailure);
      return;
    }
    // A break cuts the pause short and ends the wait.
    system.pause(static_cast<int>(std::min<std::int64_t>(pollMilliseconds,
                                                         longestWaitMilliseconds - waited)));
    checkUserBreak();
    if (pendingFailure() != 0) return;
  }
}

}  // namespace lopline
