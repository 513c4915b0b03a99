#include "guard/failure_causes.h"

#include <cerrno>
#include <cstring>

#include "sys/failure.h"

namespace lopline {
namespace {

using Kind = FailureCause::Kind;

}  // namespace

std::string userText(SystemCalls& system, uid_t user) {
  std::string name;
  if (system.userName(user, name) == 0 && !name.empty()) return name;
  return std::to_string(user);
}

FailureCause ownerCause(SystemCalls& system, uid_t owner, uid_t runUser) {
  FailureCause cause = causeOfKind(Kind::owner);
  cause.firstUser = userText(system, owner);
  cause.secondUser = userText(system, runUser);
  return cause;
}

FailureCause keptCause(const std::string& keptName) {
  FailureCause cause = causeOfKind(Kind::kept);
  cause.path = keptName;
  return cause;
}

void explainTakenName(SystemCalls& system, int directory, const std::string& temporary,
                      const FileStatus& file, FailureCause::Kind fileThere) {
  if (pendingFailure() == 0 || causeOf(pendingFailure()).systemError != EEXIST) return;
  FileStatus there;
  if (system.nameStatus(directory, temporary, there) != 0) return;
  // A killed run that kept the file's name leaves it a further name: that name alone may go.
  // (A file cut under the temporary name itself has that one name.)
  if (there.sameFile(file) && there.links > 1) fileThere = Kind::secondName;
  FailureCause cause = causeOfKind(there.regular ? fileThere : Kind::nameTaken);
  cause.path = temporary;
  cause.size = there.size;
  cause.modifiedSeconds = there.modifiedSeconds;
  if (system.utcOffset(there.modifiedSeconds, cause.utcOffsetSeconds) != 0) {
    cause.utcOffsetSeconds = 0;
  }
  explainPendingFailure(cause);
}

void explainRefusedOpen(SystemCalls& system, int directory, const std::string& name) {
  if (pendingFailure() == 0) return;
  int error = causeOf(pendingFailure()).systemError;
  // A link as the last name is refused as a loop; a socket cannot be opened at all.
  if (error != ELOOP && error != ENXIO) return;
  // What the name holds and where a link points, both from one look at it.
  int there = system.openPathStep(directory, name);
  if (there < 0) return;
  FileStatus status;
  bool told = system.fileStatus(there, status) == 0 && !status.regular;
  FailureCause cause = causeOfKind(status.symlink ? Kind::symbolicLink : Kind::notRegular);
  told = told && (!status.symlink || system.readLink(there, cause.path) == 0);
  system.close(there);
  if (told) explainPendingFailure(cause);
}

bool recordIfChangeFailed(SystemCalls& system, int directory, long result) {
  if (!recordIfFailed(result)) return false;
  if (result == -EACCES && system.mayWriteDirectory(directory) == -EACCES) {
    FailureCause cause = causeOfKind(Kind::directoryNotWritable);
    cause.firstUser = userText(system, system.effectiveUser());
    explainPendingFailure(cause);
  }
  return true;
}

void noteIfUnixText(LineReader& source) {
  if (source.isUnixText()) noteFinding(causeOfKind(Kind::unixText));
}

}  // namespace lopline
