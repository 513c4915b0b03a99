#include "io/file_system.h"

#include <string>

#include "io/failure.h"

namespace lopline {

void renameFile(LineFile& file, std::string_view newName) {
  std::string name(newName);
  if (!failed(file.system().renameNoReplace(file.boundName(), name))) file.renamed(name);
}

void eraseFile(LineFile& file) { failed(file.system().erase(file.boundName())); }

FileMode fileModeOf(const LineFile& file) {
  FileMode mode;
  failed(file.system().fileMode(file.boundName(), mode));
  return mode;
}

}  // namespace lopline
