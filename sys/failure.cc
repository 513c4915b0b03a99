#include "sys/failure.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "sys/user_break.h"

namespace lopline {
namespace {

std::int16_t pending = 0;
std::map<std::int16_t, FailureCause> causes;  // 0: the finding of an ordinary end

FailureCause systemCause(int error) {
  FailureCause cause = causeOfKind(FailureCause::Kind::systemError);
  cause.systemError = error;
  char words[256];
  cause.systemText = systemWords(error, words);
  return cause;
}

// A number set without a cause of its own: the tool's own numbers tell theirs; a number of the
// system's stands for the first errno that maps to it.
FailureCause causeOfNumber(std::int16_t number) {
  using Kind = FailureCause::Kind;
  switch (number) {
    case 0: return {};
    case partialWriteFailure: return causeOfKind(Kind::partialWrite);
    case notRegularFailure: return causeOfKind(Kind::notRegular);
    case replacedFailure: return causeOfKind(Kind::replaced);
    case writtenElsewhereFailure: return causeOfKind(Kind::writtenElsewhere);
    case changedFailure: return causeOfKind(Kind::changed);
    case lockWaitFailure: return causeOfKind(Kind::lockWait);
    case userBreakFailure: return causeOfKind(Kind::userBreak);
    default: break;
  }
  for (int error = 1; error < 256; ++error) {
    if (error != EINTR && failureNumberOf(error) == number) return systemCause(error);
  }
  FailureCause fault = causeOfKind(Kind::internalFault);
  fault.number = number;
  return fault;
}

// Device errors are 150 plus the device's error code, as lopline always counted them.
constexpr std::int16_t deviceError(int code) { return static_cast<std::int16_t>(150 + code); }

}  // namespace

std::int16_t failureNumberOf(int error) {
  switch (error) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY: return 5;
    case EBADF: return 6;
    case ENOMEM: return outOfMemoryFailure;
    case EXDEV: return 17;
    case ESPIPE: return 25;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return 39;
    case EEXIST:
    case ENOTEMPTY: return 80;
    case EINVAL: return 87;
    case EPIPE: return 109;
    case ENAMETOOLONG: return 206;
    case EROFS: return deviceError(0);   // write-protected
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return deviceError(2);  // not ready
    case EIO: return deviceError(12);      // general failure
    case EINTR: return userBreakFailure;
    default: return 31;                     // any other failure
  }
}

std::string_view systemWords(int error, std::span<char> room) {
  // The GNU strerror_r, which may answer with a text of its own instead of the buffer.
  return ::strerror_r(error, room.data(), room.size());
}

std::int16_t pendingFailure() { return pending; }

void setPendingFailure(std::int16_t failureNumber) { pending = failureNumber; }

void setPendingFailure(std::int16_t failureNumber, const FailureCause& cause) {
  pending = failureNumber;
  causes[failureNumber] = cause;
}

void clearPendingFailure() { pending = 0; }

void forgetFailureCauses() { causes.clear(); }

FailureCause causeOf(std::int16_t failureNumber) {
  auto found = causes.find(failureNumber);
  return found != causes.end() ? found->second : causeOfNumber(failureNumber);
}

void explainPendingFailure(const FailureCause& cause) {
  if (pending != 0) causes[pending] = cause;
}

void noteFinding(const FailureCause& cause) { causes[0] = cause; }

void noteStandardOutputFailure() {
  if (pending == 0 || pending == userBreakFailure) return;
  FailureCause cause = causeOf(pending);
  cause.subject = standardOutputSubject;
  causes[pending] = cause;
}

void checkIo() {
  checkUserBreak();
  if (pending != 0) throw FailedCheck{pending};
}

void checkUserBreak() {
  if (takeUserBreak()) setPendingFailure(userBreakFailure);
}

bool recordIfFailed(long result) {
  if (result >= 0) return false;
  recordSystemError(static_cast<int>(-result));
  return true;
}

// A call broken off by a signal tells of the break, not of itself.
void recordSystemError(int error) {
  std::int16_t number = failureNumberOf(error);
  if (number == userBreakFailure) {
    setPendingFailure(number);
  } else {
    setPendingFailure(number, systemCause(error));
  }
}

}  // namespace lopline
