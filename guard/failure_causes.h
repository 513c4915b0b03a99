#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "io/line_reader.h"
#include "sys/system_calls.h"
#include "text/failure_cause.h"

namespace lopline {

// What the line on standard error tells beyond a failure's number, gathered where the failure is
// found: who owns what, what lies under a name, what a file holds. Nothing here changes the
// failure or the disk; a look that fails leaves the cause as it was.

// A user as the line names them: by login name, or by number where the user database has none.
std::string userText(SystemCalls& system, uid_t user);

// The file is `owner`'s, and a run as `runUser` cannot give the new file back to them.
FailureCause ownerCause(SystemCalls& system, uid_t owner, uid_t runUser);

// A new file that may not be erased now lies under `keptName`, beside the file.
FailureCause keptCause(const std::string& keptName);

// After the file could not be moved aside: where the temporary name was taken, the line tells
// what lies there: for a file of an earlier run its size and the time of its last write, or that
// it is `file` itself under a further name; a file under the exchange name is told as
// `fileThere` says.
void explainTakenName(SystemCalls& system, int directory, const std::string& temporary,
                      const FileStatus& file,
                      FailureCause::Kind fileThere = FailureCause::Kind::leftover);

// After the file could not be opened: a symbolic link under its name is told as one, with where
// it points, rather than as a loop of links, and a socket as no regular file.
void explainRefusedOpen(SystemCalls& system, int directory, const std::string& name);

// Records the failure of a call that changes `directory` (a rename, a link, a create, an
// exchange in it), given its negated errno, as recordIfFailed does; returns whether it failed.
// Where the refusal is the directory's permission (EACCES, and faccessat agrees that the run's
// user may not write it), the line tells that. A refusal of another kind, EPERM for an
// append-only or immutable file, or EACCES from a security module that faccessat does not
// share, keeps the system's own words.
bool recordIfChangeFailed(SystemCalls& system, int directory, long result);

// For a file of one line that is put back as it was, read through `source`: notes a Unix text
// file, an LF in it and no CR at all (LineReader::isUnixText), with the way to cut it.
void noteIfUnixText(LineReader& source);

}  // namespace lopline
