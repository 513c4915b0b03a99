// The order in which the former file is renamed aside and the new file made under its name:
// where the file system cannot link the file or make one without a name, or gives no lease.
// The name is empty for an instant between the two steps; the read lease, held from the move
// until the new file has its owner, tells of a writer that comes meanwhile, and the file goes
// back for it.
#include <cerrno>

#include "guard/failure_causes.h"
#include "guard/replacement.h"
#include "sys/failure.h"

namespace lopline {
namespace {

bool nothingPending() { return pendingFailure() == 0; }

}  // namespace

bool Replacement::moveFormerFileAside() {
  moveFormerFile(temporaryName);
  explainTakenName(system_, directory_.descriptor(), std::string(temporaryName),
                   source_.identity());
  return nothingPending();
}

bool Replacement::noteMoved() {
  source_.noteMoved();
  return nothingPending();
}

// Before the new file exists, the stage is where the former file lies: moved also where the
// look after a rename failed; never where the file's own name is the temporary one.
bool Replacement::moveFormerFile(std::string_view to) {
  renameFile(system_, former_.named, to);
  stage_ = former_.named.name == directory_.entryName() ? Stage::untouched : Stage::movedAside;
  return nothingPending();
}

bool Replacement::noWriterCameForTheMovedFile() {
  bool waiting = writerWaiting();
  if (!nothingPending()) return false;
  if (!waiting) return true;
  moveFormerFile(directory_.entryName());
  refuseForWriter();
  return false;
}

bool Replacement::createNewFile() {
  int handle = system_.createExclusive(directory_.descriptor(), directory_.entryName());
  if (recordIfChangeFailed(system_, directory_.descriptor(), handle)) return false;
  stage_ = Stage::newFileMade;
  target_.openOn(handle, directory_.descriptor());
  return identifyNewFile(handle);
}

bool Replacement::noWriterCameForTheFile() {
  bool waiting = writerWaiting();
  if (!nothingPending()) return false;
  if (!waiting) return true;
  putBack();
  refuseForWriter();
  return false;
}

bool Replacement::formerFileBack() {
  const std::string name = directory_.entryName();
  int exchanged = exchangeNames(system_, former_.named, newFile_.named);
  if (exchanged == -EINVAL || exchanged == -ENOSYS) {
    // Where names cannot be exchanged: the new file aside first, unless an earlier try moved
    // it there already, then the former one back, neither replacing anything.
    if (newFile_.named.name == name &&
        (!keepNewFile(system_, newFile_, name) || !nothingPending())) {
      return false;
    }
    renameFile(system_, former_.named, name);
  } else if (exchanged != 0) {
    return false;
  }
  // Back where the exchange or the rename was made, even where the look after it failed.
  if (former_.named.name == name) stage_ = Stage::settled;
  return stage_ == Stage::settled && (exchanged == 0 || nothingPending());
}

bool Replacement::noteExchanged() {
  FileStatus now;
  if (!recordIfFailed(system_.fileStatus(newFileHandle(), now))) newFile_.exchanged = now;
  return nothingPending();
}

bool Replacement::writerWaiting() {
  if (!former_.leaseHeld) return false;
  int lease = system_.getLease(source_.handle());
  if (recordIfFailed(lease)) return false;
  return lease == static_cast<int>(Lease::none);
}

void Replacement::releaseLease() {
  if (!former_.leaseHeld) return;
  former_.leaseHeld = false;
  recordIfFailed(system_.setLease(source_.handle(), Lease::none));
}

void Replacement::refuseForWriter() {
  releaseLease();
  if (nothingPending()) setPendingFailure(writtenElsewhereFailure);
}

}  // namespace lopline
