#include "guard/new_file.h"

#include <cerrno>

#include "sys/failure.h"
#include "guard/failure_causes.h"
#include "guard/writer_search.h"
#include "text/kept_name.h"

namespace lopline {
namespace {

// The new file goes only while it holds exactly what the run wrote, nobody else has it open, and
// the name still names it. The write lease, held while it is erased, keeps anyone from opening
// it meanwhile: an open waits for the lease, which the erase ends.
bool mayErase(SystemCalls& system, const NewFile& file, int handle, std::uint64_t writtenBytes) {
  if (handle < 0) return false;
  int lease = system.setLease(handle, Lease::write);
  if (lease == -EAGAIN) return false;
  if (lease != 0 && !nobodyWrites(system, handle, file.named.identity)) return false;
  FileStatus now;
  if (system.fileStatus(handle, now) != 0) return false;
  if (now.size != writtenBytes || now.modifiedSeconds != file.written.modifiedSeconds ||
      now.modifiedNanoseconds != file.written.modifiedNanoseconds) {
    return false;
  }
  if (file.exchanged && !now.sameChangeTime(*file.exchanged)) return false;
  FileStatus there;
  if (system.nameStatus(file.named.directory, file.named.name, there) != 0 ||
      !there.sameFile(now)) {
    return false;
  }
  return lease != 0 || system.getLease(handle) == static_cast<int>(Lease::write);
}

}  // namespace

// Stopped before its last write was noted, the new file has the mtime of the run's own last
// write: with the size the run wrote, it is taken for the run's. Another writer that changed the
// size is still seen, and one that has it open still holds back the lease.
bool noteAtFailure(SystemCalls& system, NewFile& file, int handle, std::uint64_t writtenBytes,
                   bool writtenNoted) {
  FileStatus now;
  if (recordIfFailed(system.fileStatus(handle, now))) return false;
  if (!file.identified) file.named.identity = now;
  if (!writtenNoted && now.size == writtenBytes) file.written = now;
  return true;
}

bool eraseNewFile(SystemCalls& system, NewFile& file, int handle, std::uint64_t writtenBytes) {
  if (mayErase(system, file, handle, writtenBytes)) {
    file.erased = !recordIfFailed(system.erase(file.named.directory, file.named.name));
    return file.erased;
  }
  if (handle >= 0) system.setLease(handle, Lease::none);
  return false;
}

bool keepNewFile(SystemCalls& system, NewFile& file, const std::string& fileName) {
  // Only a file that is not the run's stays; where the look fails, what the run left goes aside.
  if (!stillNamesTheFile(system, file.named) && pendingFailure() == replacedFailure) return false;
  for (int number = 1;; ++number) {
    std::string kept = keptName(fileName, number);
    int renamed = renameWithoutReplacing(system, file.named.directory, file.named.name, kept);
    if (renamed == -EEXIST) continue;
    if (recordIfChangeFailed(system, file.named.directory, renamed)) return false;
    file.named.name = kept;
    return true;
  }
}

}  // namespace lopline
