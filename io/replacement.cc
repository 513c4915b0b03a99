#include "io/replacement.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "io/failure.h"
#include "io/failure_causes.h"
#include "io/file_attributes.h"
#include "io/file_system.h"
#include "io/owner_right.h"
#include "io/user_break.h"
#include "io/writer_search.h"
#include "text/kept_name.h"

namespace lopline {
namespace {

constexpr mode_t specialBits = 07000;  // set-user-ID, set-group-ID, sticky
constexpr mode_t groupBits = 0070;

}  // namespace

Replacement::Replacement(SystemCalls& system, const FileDirectory& directory, LineReader& source,
                         LineWriter& target)
    : system_(system),
      directory_(directory),
      source_(source),
      target_(target),
      former_{directory.descriptor(), directory.entryName(), source.identity()},
      newFile_{directory.descriptor(), directory.entryName(), {}} {}

Replacement::~Replacement() {
  for (int& spare : spares_) releaseSpare(spare);
  if (newHandle_ >= 0) system_.close(newHandle_);
}

void Replacement::prepare() {
  run_ = runUserOf(system_);
  if (!mayGiveOwner(system_, run_, source_.identity().mode.owner)) {
    setPendingFailure(ownerFailure, ownerCause(system_, source_.identity().mode.owner, run_.id));
    return;
  }
  ignoreLeaseSignal();
  int lease = system_.setLease(source_.handle(), Lease::read);
  if (lease == -EAGAIN) {
    setPendingFailure(writtenElsewhereFailure);
    return;
  }
  leaseHeld_ = lease == 0;
  // No lease to be had here (a file system without them, a process without the right): the
  // writers are looked for instead, now and again just before the former file is erased.
  if (!leaseHeld_) searched_ = searchedFile(system_, source_.handle(), source_.identity());
  if (searched_ && refuseForWriters(system_, *searched_)) return;
  for (int& spare : spares_) {
    int descriptor = system_.duplicate(source_.handle());
    if (recordIfFailed(descriptor)) return;
    spare = descriptor;
  }
}

void Replacement::makeNewFile() {
  const std::string& name = directory_.entryName();
  renameFile(system_, former_, temporaryName);
  // Moved also where the look after the rename failed; never where the file's own name is the
  // temporary one.
  movedAside_ = former_.name != name;
  explainTakenName(system_, directory_.descriptor(), std::string(temporaryName));
  if (pendingFailure() != 0) return;
  source_.noteMoved();
  if (pendingFailure() != 0) return;
  bool writerCame = writerWaiting();
  if (pendingFailure() != 0) return;
  if (writerCame) {
    renameFile(system_, former_, name);
    refuseForWriter();
    return;
  }
  releaseSpare(spares_[0]);
  // A break that came meanwhile ends the run before the new file is made.
  checkUserBreak();
  if (pendingFailure() != 0) return;
  target_.bindName(name, directory_.descriptor());
  target_.createForWriting();
  newFileMade_ = target_.handle() >= 0;
  if (pendingFailure() != 0) return;
  releaseSpare(spares_[1]);
  newFile_.identity = target_.identity();
  newFileKnown_ = true;
  int descriptor = system_.duplicate(target_.handle());
  if (recordIfFailed(descriptor)) return;
  newHandle_ = descriptor;
  written_ = target_.identity();
  if (giveNewFileItsKind()) {
    putBack();
    refuseForWriter();
    return;
  }
  if (pendingFailure() == 0) releaseLease();
}

bool Replacement::giveNewFileItsKind() {
  // A group that is not kept gets none of the former group's access (accessBits).
  groupKept_ = giveFormerOwner(system_, run_, newHandle_, source_.identity().mode);
  if (pendingFailure() == 0 && writerWaiting()) return true;
  if (pendingFailure() == 0) copyAccessControlList(system_, source_.handle(), newHandle_);
  if (pendingFailure() == 0) recordIfFailed(system_.setPermissions(newHandle_, accessBits()));
  if (pendingFailure() == 0) copyExtendedAttributes(system_, source_.handle(), newHandle_);
  // The last look at the lease, just before it ends.
  return pendingFailure() == 0 && writerWaiting();
}

mode_t Replacement::accessBits() const {
  mode_t bits = source_.identity().mode.permissions & 0777;
  return groupKept_ ? bits : bits & ~groupBits;
}

void Replacement::finishNewFile() {
  if (recordIfFailed(system_.fileStatus(newHandle_, written_))) return;
  writtenNoted_ = true;
  mode_t special = source_.identity().mode.permissions & specialBits;
  // A set-group-ID bit stands for the former group: not for one the new file has instead.
  if (!groupKept_) special &= ~static_cast<mode_t>(S_ISGID);
  if (special == 0) return;
  recordIfFailed(system_.setPermissions(newHandle_, accessBits() | special));
}

void Replacement::checkNobodyElseWrote() {
  source_.checkUnchanged();
  if (pendingFailure() == 0) target_.checkUnchanged();
}

void Replacement::eraseFormerFile() {
  // A writer that opened the file after the first search still holds it: the undo puts it back.
  if (searched_ && refuseForWriters(system_, *searched_)) return;
  eraseFile(system_, former_);
  settled_ = pendingFailure() == 0;
}

void Replacement::undo() {
  if (settled_ || !movedAside_ || former_.name != temporaryName) return;
  // The undo's own failures change nothing of how the run ends: the first failure stands, and
  // so does what it is to say of its cause.
  const std::int16_t failure = pendingFailure();
  const FailureCause cause = causeOf(failure);
  clearPendingFailure();
  if (newFileMade_) {
    if (noteNewFileAtFailure()) putBack();
  } else {
    renameFile(system_, former_, directory_.entryName());
    if (pendingFailure() == 0) system_.syncDirectory(directory_.descriptor());
  }
  if (failure != 0) setPendingFailure(failure, whereTheFilesAre(cause));
  clearPendingFailure();
}

// The first failure's cause, told where the run's files are when the undo left them elsewhere.
FailureCause Replacement::whereTheFilesAre(FailureCause cause) const {
  const std::string& name = directory_.entryName();
  if (former_.name != name) cause.formerFileAt = former_.name;
  if (newFileMade_ && !newFileErased_ && newFile_.name != name) cause.newFileAt = newFile_.name;
  return cause;
}

// Stopped before its last write was noted, the new file has the mtime of the run's own last
// write: with the size the run wrote, it is taken for the run's. Another writer that changed the
// size is still seen, and one that has it open still holds back the lease.
bool Replacement::noteNewFileAtFailure() {
  FileStatus now;
  if (recordIfFailed(system_.fileStatus(newFileHandle(), now))) return false;
  if (!newFileKnown_) newFile_.identity = now;
  if (!writtenNoted_ && now.size == target_.writtenBytes()) written_ = now;
  return true;
}

int Replacement::newFileHandle() const { return newHandle_ >= 0 ? newHandle_ : target_.handle(); }

void Replacement::putBack() {
  const std::string name = directory_.entryName();
  const std::string temporary(temporaryName);
  if (!stillNamesTheFile(system_, newFile_) || !stillNamesTheFile(system_, former_)) return;
  int swapped = system_.exchange(directory_.descriptor(), temporary, name);
  if (swapped == 0) {
    former_.name = name;
    newFile_.name = temporary;
    // A file swapped in between the look and the exchange has been moved instead: the exchange
    // is undone, and the run stops there. Where the look itself fails, the new file is kept.
    if (!stillNamesTheFile(system_, former_) && pendingFailure() == replacedFailure) {
      system_.exchange(directory_.descriptor(), temporary, name);
      former_.name = temporary;
      newFile_.name = name;
      return;
    }
    settled_ = true;
  } else if (swapped == -EINVAL || swapped == -ENOSYS) {
    // Where names cannot be exchanged: the new file aside first, then the former one back,
    // neither replacing anything.
    keepNewFile(name);
    if (pendingFailure() != 0) return;
    renameFile(system_, former_, name);
    if (pendingFailure() != 0) return;
    settled_ = true;
  } else {
    recordIfChangeFailed(system_, directory_.descriptor(), swapped);
    return;
  }
  FileStatus now;
  if (!recordIfFailed(system_.fileStatus(newFileHandle(), now))) exchanged_ = now;
  const std::string newName = newFile_.name;
  if (pendingFailure() != 0 || !eraseNewFile(newName)) {
    if (newName == temporary) keepNewFile(newName);
    if (pendingFailure() == 0) setPendingFailure(keptFailure, keptCause(newFile_.name));
  }
  recordIfFailed(system_.syncDirectory(directory_.descriptor()));
}

bool Replacement::writerWaiting() {
  if (!leaseHeld_) return false;
  int lease = system_.getLease(source_.handle());
  if (recordIfFailed(lease)) return false;
  return lease == static_cast<int>(Lease::none);
}

void Replacement::releaseLease() {
  if (!leaseHeld_) return;
  leaseHeld_ = false;
  recordIfFailed(system_.setLease(source_.handle(), Lease::none));
}

void Replacement::refuseForWriter() {
  releaseLease();
  if (pendingFailure() == 0) setPendingFailure(writtenElsewhereFailure);
}

void Replacement::releaseSpare(int& spare) {
  if (spare >= 0) system_.close(spare);
  spare = -1;
}

bool Replacement::eraseNewFile(const std::string& name) {
  if (mayEraseNewFile(name)) {
    newFileErased_ = !recordIfFailed(system_.erase(directory_.descriptor(), name));
    return newFileErased_;
  }
  // Kept: whoever waits to open it may go on.
  if (newFileHandle() >= 0) system_.setLease(newFileHandle(), Lease::none);
  return false;
}

// The new file goes only while it holds exactly what the run wrote, nobody else has it open, and
// the name still names it. The write lease, held while it is erased, keeps anyone from opening
// it meanwhile: an open waits for the lease, which the erase ends.
bool Replacement::mayEraseNewFile(const std::string& name) {
  const int handle = newFileHandle();
  if (handle < 0) return false;
  int lease = system_.setLease(handle, Lease::write);
  if (lease == -EAGAIN) return false;
  if (lease != 0 && !nobodyWrites(system_, handle, newFile_.identity)) return false;
  FileStatus now;
  if (system_.fileStatus(handle, now) != 0) return false;
  if (now.size != target_.writtenBytes() || now.modifiedSeconds != written_.modifiedSeconds ||
      now.modifiedNanoseconds != written_.modifiedNanoseconds) {
    return false;
  }
  if (exchanged_ && !now.sameChangeTime(*exchanged_)) return false;
  FileStatus there;
  if (system_.nameStatus(directory_.descriptor(), name, there) != 0 || !there.sameFile(now)) {
    return false;
  }
  return lease != 0 || system_.getLease(handle) == static_cast<int>(Lease::write);
}

void Replacement::keepNewFile(const std::string& name) {
  // Only a file that is not the run's stays; where the look fails, what the run left goes aside.
  if (!stillNamesTheFile(system_, newFile_) && pendingFailure() == replacedFailure) return;
  for (int number = 1;; ++number) {
    std::string kept = keptName(directory_.entryName(), number);
    int renamed = renameWithoutReplacing(system_, directory_.descriptor(), name, kept);
    if (renamed == -EEXIST) continue;
    if (!recordIfChangeFailed(system_, directory_.descriptor(), renamed)) newFile_.name = kept;
    return;
  }
}

}  // namespace lopline
