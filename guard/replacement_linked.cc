// The order in which the file keeps its name to the end: the former file linked to the
// temporary name as well, the new file made without a name and written while writers go on
// appending to the former one, then, with writers held back by the read lease, what they added
// copied in, the new file named and exchanged for the former one in one step.
#include <cerrno>

#include "guard/failure_causes.h"
#include "guard/replacement.h"
#include "sys/failure.h"
#include "sys/lease_break.h"

namespace lopline {
namespace {

bool nothingPending() { return pendingFailure() == 0; }

// Where the file system has no hard links (EPERM, EOPNOTSUPP), the file has all it may have
// (EMLINK), a user may not link another's file (fs.protected_hardlinks: EPERM), or the kernel
// can link a descriptor neither itself nor through /proc (ENOENT): the file is renamed aside.
bool cannotLinkHere(int error) {
  return error == -EPERM || error == -EMLINK || error == -EOPNOTSUPP || error == -ENOENT ||
         error == -ENOSYS;
}

// A file system without files that have no name, or a kernel without them (which takes
// O_TMPFILE for O_DIRECTORY: EISDIR).
bool cannotMakeUnnamedHere(int error) {
  return error == -EOPNOTSUPP || error == -EISDIR || error == -EINVAL;
}

}  // namespace

bool Replacement::makeUnnamedFile() {
  releaseSpare(spares_[0]);
  int handle = system_.createUnnamed(directory_.descriptor());
  if (cannotMakeUnnamedHere(handle)) return false;
  if (recordIfChangeFailed(system_, directory_.descriptor(), handle)) return false;
  unnamed_ = handle;
  order_ = Order::linked;
  return true;
}

// The link is made from the descriptor, never from the name: the temporary name names the
// run's own file, whatever was swapped in under the file's name meanwhile.
bool Replacement::linkAside() {
  if (!exchangeNameFree()) return false;
  const std::string aside(temporaryName);
  int linked = system_.linkOpenFile(former_.handle, directory_.descriptor(), aside);
  if (cannotLinkHere(linked)) {
    order_ = Order::renamed;
    releaseSpare(unnamed_);
    return false;
  }
  if (recordIfChangeFailed(system_, directory_.descriptor(), linked)) {
    explainTakenName(system_, directory_.descriptor(), aside, source_.identity());
    return false;
  }
  former_.alsoNamed = former_.named.name;
  former_.named.name = aside;
  stage_ = Stage::movedAside;
  // The temporary name must name the file: a link through a /proc that is not the kernel's
  // could have named another.
  return stillNamesTheFile(system_, former_.named) && noteOwnChange(system_, former_);
}

// What a killed run left under the exchange name is told before anything moves, as a leftover
// under the temporary name is; one that comes later fails the naming of the new file.
bool Replacement::exchangeNameFree() {
  const std::string name(exchangeName);
  FileStatus there;
  int looked = system_.nameStatus(directory_.descriptor(), name, there);
  if (looked == -ENOENT) return true;
  recordIfFailed(looked == 0 ? -EEXIST : looked);
  explainTakenName(system_, directory_.descriptor(), name, source_.identity(),
                   FailureCause::Kind::exchangeLeftover);
  return false;
}

bool Replacement::giveUnnamedFileItsKind() {
  const int handle = unnamed_;
  unnamed_ = -1;
  newFile_.named.name.clear();
  stage_ = Stage::newFileMade;
  target_.openOn(handle, directory_.descriptor());
  if (!identifyNewFile(handle) || !takeNewFileLease() || !giveNewFileItsKind()) return false;
  // From now on a writer's open of the former file ends its lease at once.
  releaseLeaseWhenBroken(former_.handle);
  if (writerWaits(system_, former_) && nothingPending()) {
    former_.leaseHeld = false;
    int released = system_.setLease(former_.handle, Lease::none);
    if (released != -EAGAIN) recordIfFailed(released);
  }
  return nothingPending();
}

// Taken while the new file is still the run's own, as only a file's owner may take a lease
// without CAP_LEASE: whoever opens the file once it has the name waits for the run's end.
bool Replacement::takeNewFileLease() {
  return !recordIfFailed(system_.setLease(newFile_.handle, Lease::write));
}

void Replacement::holdWritersAndCatchUp() {
  target_.checkUnchanged();
  if (!nothingPending()) return;
  keepLeaseWhenBroken();
  if (takeLeaseAgain(system_, former_, writersWaitLeft_)) catchUp();
}

// What writers added since the last look follows the kept lines, on stable storage before the
// former file can go.
bool Replacement::catchUp() {
  const std::uint64_t before = newFile_.appended;
  const int to = keepsGrowth_ ? newFile_.handle : -1;
  if (!followGrowth(system_, former_, to, newFile_.appended)) return false;
  if (newFile_.appended == before) return true;
  if (recordIfFailed(system_.sync(newFile_.handle))) return false;
  FileStatus written;
  if (recordIfFailed(system_.fileStatus(newFile_.handle, written))) return false;
  newFile_.written = written;
  return true;
}

void Replacement::settleLinked() {
  if (!nameNewFile() || !exchangeForFormerFile() || !dropExchangeName() || !letLateWritersIn()) {
    return;
  }
  if (recordIfFailed(system_.syncDirectory(directory_.descriptor()))) return;
  if (!unchangedSinceFollowed(system_, former_)) return;
  eraseFormerFile();
  if (!nothingPending()) return;
  // Those who wait to open the file go on, into the finished new file; where the lease cannot
  // be ended so, the close of the new file's last descriptor ends it.
  system_.setLease(newFile_.handle, Lease::none);
}

bool Replacement::nameNewFile() {
  const std::string name(exchangeName);
  int linked = system_.linkOpenFile(newFile_.handle, directory_.descriptor(), name);
  if (recordIfChangeFailed(system_, directory_.descriptor(), linked)) {
    explainTakenName(system_, directory_.descriptor(), name, source_.identity(),
                     FailureCause::Kind::exchangeLeftover);
    return false;
  }
  newFile_.named.name = name;
  stage_ = Stage::newFileNamed;
  return stillNamesTheFile(system_, newFile_.named);
}

// The new file takes the name in one step, the former file the exchange name; where names
// cannot be exchanged, the name goes and the new file is renamed to it, which leaves it empty
// for an instant, as the renamed order does.
bool Replacement::exchangeForFormerFile() {
  NamedFile underName = former_.named;
  underName.name = former_.alsoNamed;
  int exchanged = exchangeNames(system_, newFile_.named, underName);
  if (exchanged == -EINVAL || exchanged == -ENOSYS) {
    eraseFile(system_, underName);
    if (!nothingPending()) return false;
    former_.alsoNamed.clear();
    renameFile(system_, newFile_.named, directory_.entryName());
  } else if (exchanged != 0) {
    return false;
  } else {
    former_.alsoNamed = underName.name;
  }
  if (newFile_.named.name == directory_.entryName()) stage_ = Stage::exchanged;
  return stage_ == Stage::exchanged && nothingPending() && noteExchanged() &&
         noteOwnChange(system_, former_);
}

bool Replacement::dropExchangeName() {
  if (former_.alsoNamed.empty()) return true;
  NamedFile underExchangeName = former_.named;
  underExchangeName.name = former_.alsoNamed;
  eraseFile(system_, underExchangeName);
  if (!nothingPending()) return false;
  former_.alsoNamed.clear();
  return noteOwnChange(system_, former_);
}

// A writer that opened the former file just before the exchange waits for its lease: it goes
// on, and what it wrote follows, while the new file's lease holds back those who come to it.
bool Replacement::letLateWritersIn() {
  while (nothingPending() && writerWaits(system_, former_)) {
    if (!takeLeaseAgain(system_, former_, writersWaitLeft_) || !catchUp()) return false;
  }
  return nothingPending();
}

// Back the way it came, each name checked: the new file, named, exchanged back for the former
// one, the former file under its own name alone, then the new file erased or kept aside.
bool Replacement::putBackLinked() {
  if (stage_ == Stage::exchanged && (!formerFileUnderExchangeName() || !exchangeBack())) {
    return false;
  }
  const bool back = formerFileAlone();
  // The new file goes once the former file no longer needs the names it holds.
  if (stage_ == Stage::settled && newFileStands()) dropNewFile();
  return back && !recordIfFailed(system_.syncDirectory(directory_.descriptor()));
}

// The former file, under the temporary name alone once it was exchanged, gets the exchange
// name again to be exchanged back, linked from its descriptor.
bool Replacement::formerFileUnderExchangeName() {
  if (!former_.alsoNamed.empty()) return true;
  const std::string name(exchangeName);
  int linked = system_.linkOpenFile(former_.handle, directory_.descriptor(), name);
  if (recordIfChangeFailed(system_, directory_.descriptor(), linked)) return false;
  former_.alsoNamed = name;
  NamedFile underExchangeName = former_.named;
  underExchangeName.name = name;
  return stillNamesTheFile(system_, underExchangeName);
}

// Where names cannot be exchanged: the new file aside under a kept name first, then the
// former file renamed back, neither replacing anything.
bool Replacement::exchangeBack() {
  const std::string& name = directory_.entryName();
  NamedFile underExchangeName = former_.named;
  underExchangeName.name = former_.alsoNamed;
  int exchanged = exchangeNames(system_, underExchangeName, newFile_.named);
  if (exchanged == -EINVAL || exchanged == -ENOSYS) {
    if (!keepNewFile(system_, newFile_, name) || !nothingPending()) return false;
    renameFile(system_, underExchangeName, name);
  } else if (exchanged != 0) {
    return false;
  }
  if (underExchangeName.name != name) return false;
  former_.alsoNamed = name;
  stage_ = Stage::newFileNamed;
  return nothingPending() && noteExchanged();
}

// The temporary name goes where the former file has its own name as well; where it has only
// the temporary one, it is renamed back.
bool Replacement::formerFileAlone() {
  const std::string& name = directory_.entryName();
  if (former_.alsoNamed == name) {
    // Only while the name still names it: a file swapped in under the name leaves the former
    // file under the temporary name, which then is its one name.
    NamedFile underName = former_.named;
    underName.name = name;
    if (!stillNamesTheFile(system_, underName)) {
      // Where the look itself failed, both names stay as they are.
      return pendingFailure() == replacedFailure && temporaryNameGoesWhereMoved();
    }
    eraseFile(system_, former_.named);
    // A file that someone else put under the temporary name stays theirs; the former file is
    // back under its name all the same.
    const bool back = nothingPending() || pendingFailure() == replacedFailure;
    if (!back) return false;
    former_.named.name = name;
    former_.alsoNamed.clear();
    if (!nothingPending()) {
      stage_ = Stage::settled;
      return false;
    }
  } else if (!moveFormerFile(name)) {
    return false;
  }
  stage_ = Stage::settled;
  return true;
}

// Someone moved the former file from its name, or put another file there: where the former
// file has a name beside the temporary one, it stays where they put it and the temporary name
// goes; else the temporary name is its one name, and stays. The failure stands either way.
bool Replacement::temporaryNameGoesWhereMoved() {
  former_.alsoNamed.clear();
  const std::int16_t failure = pendingFailure();
  const FailureCause cause = causeOf(failure);
  FileStatus now;
  if (system_.fileStatus(former_.handle, now) != 0 || now.links < 2) return false;
  clearPendingFailure();
  eraseFile(system_, former_.named);
  if (nothingPending()) {
    former_.erased = true;
    stage_ = Stage::settled;
  }
  clearPendingFailure();
  setPendingFailure(failure, cause);
  return false;
}

// Erased under the put-back's checks, or kept aside, the run saying where.
void Replacement::dropNewFile() {
  const std::string newName = newFile_.named.name;
  if (!eraseNewFile(system_, newFile_, newFileHandle(), writtenBytes())) {
    keepNewFileAside(newName);
  }
}

}  // namespace lopline
