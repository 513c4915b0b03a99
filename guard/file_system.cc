#include "guard/file_system.h"

#include <cerrno>
#include <utility>

#include "sys/failure.h"
#include "guard/failure_causes.h"

namespace lopline {

bool stillNamesTheFile(SystemCalls& system, const NamedFile& file) {
  FileStatus found;
  if (recordIfFailed(system.nameStatus(file.directory, file.name, found))) return false;
  if (found.sameFile(file.identity)) return true;
  setPendingFailure(replacedFailure);
  return false;
}

// A rename that never replaces: where the file system or the kernel cannot rename so, a new name
// made with link, which refuses an existing name just the same, and the old one erased; should
// that erase fail, the new name goes again and the file is as it was.
int renameWithoutReplacing(SystemCalls& system, int directory, const std::string& from,
                           const std::string& to) {
  int renamed = system.renameNoReplace(directory, from, to);
  if (renamed != -EINVAL && renamed != -ENOSYS) return renamed;
  if (int linked = system.link(directory, from, to); linked != 0) return linked;
  int erased = system.erase(directory, from);
  if (erased != 0) system.erase(directory, to);
  return erased;
}

void renameFile(SystemCalls& system, NamedFile& file, std::string_view newName) {
  if (!stillNamesTheFile(system, file)) return;
  const std::string name(newName);
  int renamed = renameWithoutReplacing(system, file.directory, file.name, name);
  if (recordIfChangeFailed(system, file.directory, renamed)) return;
  const std::string oldName = file.name;
  file.name = name;
  // A name swapped between the look and the move has moved another file: it goes back where it
  // was, and the run stops there.
  if (stillNamesTheFile(system, file) || pendingFailure() != replacedFailure) return;
  renameWithoutReplacing(system, file.directory, name, oldName);
  file.name = oldName;
}

int exchangeNames(SystemCalls& system, NamedFile& first, NamedFile& second) {
  if (!stillNamesTheFile(system, second) || !stillNamesTheFile(system, first)) return -1;
  int exchanged = system.exchange(first.directory, first.name, second.name);
  if (exchanged == -EINVAL || exchanged == -ENOSYS) return exchanged;
  if (recordIfChangeFailed(system, first.directory, exchanged)) return exchanged;
  std::swap(first.name, second.name);
  // A file swapped in under either name between the look and the exchange has been moved
  // instead: the exchange is undone. Where the look itself fails, the names stay exchanged.
  if ((!stillNamesTheFile(system, first) || !stillNamesTheFile(system, second)) &&
      pendingFailure() == replacedFailure) {
    system.exchange(first.directory, second.name, first.name);
    std::swap(first.name, second.name);
  }
  return 0;
}

void eraseFile(SystemCalls& system, const NamedFile& file) {
  if (!stillNamesTheFile(system, file)) return;
  recordIfFailed(system.erase(file.directory, file.name));
}

}  // namespace lopline
