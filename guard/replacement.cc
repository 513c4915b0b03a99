#include "guard/replacement.h"

#include <sys/stat.h>

#include <cerrno>

#include "sys/failure.h"
#include "guard/failure_causes.h"
#include "guard/file_attributes.h"
#include "guard/file_system.h"
#include "guard/owner_right.h"
#include "sys/user_break.h"
#include "guard/writer_search.h"

namespace lopline {
namespace {

constexpr mode_t specialBits = 07000;  // set-user-ID, set-group-ID, sticky
constexpr mode_t groupBits = 0070;

bool nothingPending() { return pendingFailure() == 0; }

}  // namespace

Replacement::Replacement(SystemCalls& system, const FileDirectory& directory, LineReader& source,
                         LineWriter& target, bool keepsGrowth)
    : system_(system),
      directory_(directory),
      source_(source),
      target_(target),
      keepsGrowth_(keepsGrowth),
      former_{.named = {directory.descriptor(), directory.entryName(), source.identity()},
              .handle = source.handle(),
              .followed = source.identity()},
      newFile_{.named = {directory.descriptor(), directory.entryName(), {}}} {}

Replacement::~Replacement() {
  for (int& spare : spares_) releaseSpare(spare);
  releaseSpare(unnamed_);
  if (newFile_.handle >= 0) system_.close(newFile_.handle);
}

void Replacement::prepare() {
  run_ = runUserOf(system_);
  if (!mayGiveBack() || !watchForWriters() || !takeSpares()) return;
  // The file keeps its name where a lease tells of the writers that come for it meanwhile and
  // a file without a name can be made beside it.
  if (former_.leaseHeld) makeUnnamedFile();
}

bool Replacement::mayGiveBack() {
  const uid_t owner = source_.identity().mode.owner;
  if (mayGiveOwner(system_, run_, owner)) return true;
  setPendingFailure(ownerFailure, ownerCause(system_, owner, run_.id));
  return false;
}

// A read lease from now on tells of a writer that comes. Where none is to be had (a file system
// without them, a process without the right), the writers are looked for instead, now and again
// just before the former file is erased.
bool Replacement::watchForWriters() {
  ignoreLeaseSignal();
  int lease = askForReadLease(system_, source_.handle(), writersWaitLeft_);
  if (lease == -EAGAIN) {
    setPendingFailure(writtenElsewhereFailure);
    return false;
  }
  former_.leaseHeld = lease == 0;
  if (!former_.leaseHeld) {
    former_.searched = searchedFile(system_, source_.handle(), source_.identity());
  }
  return !writersFound();
}

// Without a lease: whether the search finds a writer of the former file, the refusal pending.
bool Replacement::writersFound() {
  return former_.searched && refuseForWriters(system_, *former_.searched);
}

bool Replacement::takeSpares() {
  for (int& spare : spares_) {
    int descriptor = system_.duplicate(source_.handle());
    if (recordIfFailed(descriptor)) return false;
    spare = descriptor;
  }
  return true;
}

void Replacement::moveAside() {
  if (order_ == Order::linked) {
    linkAside();  // where the file system cannot link, the order becomes renamed
    if (order_ == Order::linked) return;
  }
  if (moveFormerFileAside() && noteMoved() && noWriterCameForTheMovedFile()) {
    releaseSpare(spares_[0]);
  }
}

void Replacement::makeNewFile() {
  if (order_ == Order::linked) {
    giveUnnamedFileItsKind();
    return;
  }
  if (createNewFile() && giveNewFileItsKind()) releaseLease();
}

bool Replacement::identifyNewFile(int handle) {
  // Which file it is: where that cannot be told, the file stays open, its failure pending, so
  // that it can still be told and erased.
  FileStatus made;
  if (recordIfFailed(system_.fileStatus(handle, made))) return false;
  newFile_.named.identity = made;
  newFile_.identified = true;
  releaseSpare(spares_[1]);
  int descriptor = system_.duplicate(handle);
  if (recordIfFailed(descriptor)) return false;
  newFile_.handle = descriptor;
  newFile_.written = newFile_.named.identity;
  return true;
}

bool Replacement::giveNewFileItsKind() {
  // A file that keeps its name may be opened meanwhile: its writers are let in as it is read.
  const bool watched = order_ == Order::renamed;
  if (!giveOwner() || (watched && !noWriterCameForTheFile())) return false;
  copyAccessControlList(system_, source_.handle(), newFile_.handle);
  if (nothingPending()) recordIfFailed(system_.setPermissions(newFile_.handle, accessBits()));
  if (nothingPending()) copyExtendedAttributes(system_, source_.handle(), newFile_.handle);
  // The last look at the lease, just before it ends.
  return nothingPending() && (!watched || noWriterCameForTheFile());
}

bool Replacement::giveOwner() {
  // A group that is not kept gets none of the former group's access (accessBits).
  newFile_.groupKept = giveFormerOwner(system_, run_, newFile_.handle, source_.identity().mode);
  return nothingPending();
}

mode_t Replacement::accessBits() const {
  mode_t bits = source_.identity().mode.permissions & 0777;
  return newFile_.groupKept ? bits : bits & ~groupBits;
}

void Replacement::noteWritten() {
  FileStatus written;
  if (recordIfFailed(system_.fileStatus(newFile_.handle, written))) return;
  newFile_.written = written;
  stage_ = Stage::newFileWritten;
}

void Replacement::finishNewFile() {
  noteWritten();
  if (!nothingPending()) return;
  mode_t special = source_.identity().mode.permissions & specialBits;
  // A set-group-ID bit stands for the former group: not for one the new file has instead.
  if (!newFile_.groupKept) special &= ~static_cast<mode_t>(S_ISGID);
  if (special == 0) return;
  recordIfFailed(system_.setPermissions(newFile_.handle, accessBits() | special));
}

void Replacement::checkNobodyElseWrote() {
  if (order_ == Order::linked) {
    holdWritersAndCatchUp();
    return;
  }
  source_.checkUnchanged();
  if (nothingPending()) target_.checkUnchanged();
}

void Replacement::settle() {
  if (order_ == Order::linked) {
    settleLinked();
  } else {
    eraseFormerFile();
  }
}

void Replacement::eraseFormerFile() {
  // A writer that opened the file after the first search still holds it: the undo puts it back.
  if (writersFound()) return;
  eraseFile(system_, former_.named);
  if (!nothingPending()) return;
  former_.erased = true;
  stage_ = Stage::settled;
}

void Replacement::undo() {
  // The undo's own failures change nothing of how the run ends: the first failure stands, and
  // so does what it is to say of its cause.
  const std::int16_t failure = pendingFailure();
  const FailureCause cause = causeOf(failure);
  clearPendingFailure();
  if (order_ == Order::linked) {
    // An unnamed new file goes with its descriptors; a named one only as the put-back checks.
    bool writtenNoted = stage_ != Stage::newFileMade;
    if (stage_ != Stage::untouched && stage_ != Stage::settled &&
        (!newFileStands() ||
         noteAtFailure(system_, newFile_, newFileHandle(), writtenBytes(), writtenNoted))) {
      putBackLinked();
    }
  } else if (stage_ == Stage::movedAside) {
    if (moveFormerFile(directory_.entryName())) system_.syncDirectory(directory_.descriptor());
  } else if (stage_ != Stage::untouched && stage_ != Stage::settled) {
    bool writtenNoted = stage_ == Stage::newFileWritten;
    if (noteAtFailure(system_, newFile_, newFileHandle(), writtenBytes(), writtenNoted)) {
      putBack();
    }
  }
  clearPendingFailure();
  if (failure != 0) setPendingFailure(failure, whereTheFilesAre(cause));
  clearPendingFailure();
}

// The first failure's cause, told with where the run's files are when they are not as they were.
FailureCause Replacement::whereTheFilesAre(FailureCause cause) const {
  const std::string& name = directory_.entryName();
  if (!former_.erased && former_.named.name != name && former_.alsoNamed != name) {
    cause.formerFileAt = former_.named.name;
  }
  if (newFileStands() && (newFile_.named.name != name || !cause.formerFileAt.empty())) {
    cause.newFileAt = newFile_.named.name;
  }
  return cause;
}

bool Replacement::newFileStands() const {
  return stage_ != Stage::untouched && stage_ != Stage::movedAside && !newFile_.erased &&
         !newFile_.named.name.empty();
}

std::uint64_t Replacement::writtenBytes() const {
  return target_.writtenBytes() + newFile_.appended;
}

int Replacement::newFileHandle() const {
  return newFile_.handle >= 0 ? newFile_.handle : target_.handle();
}

void Replacement::putBack() {
  if (order_ == Order::linked) {
    putBackLinked();
    return;
  }
  if (!formerFileBack()) return;
  const std::string newName = newFile_.named.name;
  if (!noteExchanged() || !eraseNewFile(system_, newFile_, newFileHandle(), writtenBytes())) {
    keepNewFileAside(newName);
  }
  recordIfFailed(system_.syncDirectory(directory_.descriptor()));
}

void Replacement::keepNewFileAside(const std::string& name) {
  if (name == temporaryName || name == exchangeName) {
    keepNewFile(system_, newFile_, directory_.entryName());
  }
  if (nothingPending()) setPendingFailure(keptFailure, keptCause(newFile_.named.name));
}

void Replacement::releaseSpare(int& spare) {
  if (spare >= 0) system_.close(spare);
  spare = -1;
}

}  // namespace lopline
