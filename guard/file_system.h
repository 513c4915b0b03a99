#pragma once

#include <string>
#include <string_view>

#include "sys/system_calls.h"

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

// Exchanges the names of two files in one directory while each still names its file (the
// second looked at first), in one step that leaves neither name without a file. Returns 0 where
// they were exchanged, also where the look after it failed; the negated errno where the system
// cannot exchange names here (EINVAL, ENOSYS), with nothing done; below 0 with the failure
// pending otherwise. A file swapped in under either name meanwhile has been moved
// instead: the exchange is undone, replacedFailure pending.
int exchangeNames(SystemCalls& system, NamedFile& first, NamedFile& second);

// Deletes the file under its name.
void eraseFile(SystemCalls& system, const NamedFile& file);

// A rename within `directory` that never replaces, also where the file system cannot rename so;
// returns 0 or the negated errno.
int renameWithoutReplacing(SystemCalls& system, int directory, const std::string& from,
                           const std::string& to);

}  // namespace lopline
