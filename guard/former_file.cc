#include "guard/former_file.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "sys/failure.h"

namespace lopline {
namespace {

// A writer that opens, appends a line and closes has the file open for a few microseconds.
constexpr int pollMilliseconds = 1;

}  // namespace

int askForReadLease(SystemCalls& system, int handle, std::int64_t& waitLeft) {
  const std::int64_t start = system.monotonicMilliseconds();
  for (;;) {
    int lease = system.setLease(handle, Lease::read);
    const std::int64_t waited = system.monotonicMilliseconds() - start;
    if (lease != -EAGAIN || waited >= waitLeft) {
      waitLeft = std::max<std::int64_t>(0, waitLeft - waited);
      return lease;
    }
    // A writer whose open came after the last look may be waiting for this very lease, while
    // the run waits for it to close: the lease goes (EAGAIN where none is held), the writer on.
    system.setLease(handle, Lease::none);
    system.pause(pollMilliseconds);
  }
}

bool takeLeaseAgain(SystemCalls& system, FormerFile& file, std::int64_t& waitLeft) {
  if (writerWaits(system, file)) {
    file.leaseHeld = false;
    // EAGAIN: there is none to end, as the break was answered at once.
    int released = system.setLease(file.handle, Lease::none);
    if (released != -EAGAIN && recordIfFailed(released)) return false;
  }
  if (pendingFailure() != 0) return false;
  int lease = askForReadLease(system, file.handle, waitLeft);
  if (lease == -EAGAIN) {
    setPendingFailure(writtenElsewhereFailure);
    return false;
  }
  if (recordIfFailed(lease)) return false;
  file.leaseHeld = true;
  return true;
}

bool writerWaits(SystemCalls& system, const FormerFile& file) {
  int lease = system.getLease(file.handle);
  if (recordIfFailed(lease)) return false;
  return lease != static_cast<int>(Lease::read);
}

bool followGrowth(SystemCalls& system, FormerFile& file, int to, std::uint64_t& appended) {
  // On the stack: what writers add while a file is cut is a few lines, and the run has had all
  // the memory it needs before anything moved.
  std::array<char, 64 * 1024> buffer;
  FileStatus now;
  if (recordIfFailed(system.fileStatus(file.handle, now))) return false;
  const bool grown = now.size > file.followed.size;
  if (!grown && !(now.unchangedSince(file.followed) && now.sameChangeTime(file.followed))) {
    setPendingFailure(changedFailure);
    return false;
  }
  for (std::uint64_t offset = file.followed.size; to >= 0 && offset < now.size;) {
    std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), now.size - offset));
    ssize_t got = system.readAt(file.handle, buffer.data(), size, offset);
    if (recordIfFailed(got)) return false;
    if (got == 0) {
      setPendingFailure(changedFailure);
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = system.write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put == 0) put = -EIO;  // a regular file that takes nothing cannot go on
      if (recordIfFailed(put)) return false;
      done += put;
      appended += static_cast<std::uint64_t>(put);
    }
    offset += static_cast<std::uint64_t>(got);
  }
  file.followed = now;
  return true;
}

bool unchangedSinceFollowed(SystemCalls& system, const FormerFile& file) {
  FileStatus now;
  if (recordIfFailed(system.fileStatus(file.handle, now))) return false;
  if (now.unchangedSince(file.followed) && now.sameChangeTime(file.followed)) return true;
  setPendingFailure(changedFailure);
  return false;
}

bool noteOwnChange(SystemCalls& system, FormerFile& file) {
  FileStatus now;
  if (recordIfFailed(system.fileStatus(file.handle, now))) return false;
  if (now.unchangedSince(file.followed)) {
    file.followed.changedSeconds = now.changedSeconds;
    file.followed.changedNanoseconds = now.changedNanoseconds;
  }
  return true;
}

}  // namespace lopline
