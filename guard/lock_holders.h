#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guard/file_directory.h"
#include "text/permission_check.h"

namespace lopline {

// What the run can tell of whoever holds the lock of its directory.
enum class LockHolder {
  aRun,    // a process that could be a run there: it is waited for
  noRun,   // none that could be: the run goes on without the lock
  unseen,  // /proc/locks shows nobody: let go of just now, or a holder out of sight
};

// Who holds the lock of a directory, looked for in /proc. A holder could be a run there only
// while it is alive, holds this lock (a `lock:` line for the directory in one of its
// /proc/PID/fdinfo files, where the run may read them) and acts as root, as the directory's
// owner, as the run's own user, or as the file's owner where that user may write in the
// directory: nobody else can cut there. Its name or program is no sign: anyone can give a
// process any name. A process that /proc shows as 0 (another PID namespace) or hides
// (hidepid=), or that has gone, holds up nobody.
class LockHolders {
 public:
  // What the directory is and who its users are, looked up once.
  LockHolders(SystemCalls& system, const FileDirectory& directory);

  // Looks at who holds the lock now.
  LockHolder look();

 private:
  bool couldBeARun(int pid);
  bool mayRunHere(const Credentials& who) const;
  bool holdsThisLock(int pid);
  bool namesThisLock(const std::string& fdinfo);
  std::vector<int> holdersIn(const std::string& locks);
  const std::optional<std::pair<unsigned, unsigned>>& mountDevice();

  SystemCalls& system_;
  const FileDirectory& directory_;
  uid_t runUser_;
  std::optional<uid_t> fileOwner_;
  std::vector<AccessEntry> access_;  // who may do what in the directory
  // The device as /proc names the lock's file, where it differs from what stat shows; looked up
  // when first needed.
  std::optional<std::optional<std::pair<unsigned, unsigned>>> mountDevice_;
};

}  // namespace lopline
