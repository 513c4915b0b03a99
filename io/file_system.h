#pragma once

#include <string>
#include <string_view>

#include "io/system_calls.h"

namespace lopline {

// A file of the run under a name in its directory: which file it is, and the name it goes by.
struct NamedFile {
  int directory = currentDirectory;
  std::string name;
  FileStatus identity;
};

// Operations on the name of a file of the run, made only while the name still names that file:
// a name that someone has swapped for another file in the meantime fails the operation and
// leaves that other file where it is.

// Whether the name still names the file; when it does not, or cannot be looked at, the failure
// is pending.
bool stillNamesTheFile(SystemCalls& system, const NamedFile& file);

// Gives the file the new name, in the same directory, and it goes by it from then on. Never
// replaces a file that exists under the new name. A file swapped in under the old name just
// before, and so moved instead, is moved back, the failure pending.
void renameFile(SystemCalls& system, NamedFile& file, std::string_view newName);

// Deletes the file under its name.
void eraseFile(SystemCalls& system, const NamedFile& file);

// A rename within `directory` that never replaces, also where the file system cannot rename so;
// returns 0 or the negated errno.
int renameWithoutReplacing(SystemCalls& system, int directory, const std::string& from,
                           const std::string& to);

}  // namespace lopline
