#include "io/file_system.h"

#include <string>

#include "io/failure.h"

namespace lopline {
namespace {

// Whether the bound name still names the file the stream holds; when it does not, or cannot
// be looked at, the failure is pending.
bool stillNamesTheFile(const LineFile& file) {
  FileStatus found;
  if (failed(file.system().nameStatus(file.directory(), file.boundName(), found))) return false;
  if (found.sameFile(file.identity())) return true;
  setPendingFailure(replacedFailure);
  return false;
}

}  // namespace

void renameFile(LineFile& file, std::string_view newName) {
  if (!stillNamesTheFile(file)) return;
  const std::string name(newName);
  if (failed(file.system().renameNoReplace(file.directory(), file.boundName(), name))) return;
  file.renamed(name);
  // A name swapped between the look and the move has moved another file: the run stops there
  // and moves nothing more, neither that file nor its own.
  stillNamesTheFile(file);
}

void eraseFile(LineFile& file) {
  if (!stillNamesTheFile(file)) return;
  failed(file.system().erase(file.directory(), file.boundName()));
}

}  // namespace lopline
