/*
 * Keeps one failure number for the whole process, which checkIo turns into an exception. System
 * calls' negated errnos come in through recordIfFailed and are mapped by failureNumberOf; a later
 * failure replaces an earlier one, and a success leaves it standing.
 */
#include "io/failure.h"

#include <cerrno>

#include "io/user_break.h"

namespace lopline {
namespace {

std::int16_t pending = 0;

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
    // Device errors start at 150, so this gives 150, ENXIO 152 and EIO 162.
    case EROFS: return deviceError(0);   // write-protected
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return deviceError(2);  // not ready
    case EIO: return deviceError(12);      // general failure
    case EINTR: return userBreakFailure;
    default: return 31;                     // any other failure
  }
}

std::int16_t pendingFailure() { return pending; }

void setPendingFailure(std::int16_t failureNumber) { pending = failureNumber; }

void clearPendingFailure() { pending = 0; }

void checkIo() {
  // The break is looked for first, so it ends the run even with nothing else pending, and replaces
  // a pending 5 with 255.
  checkUserBreak();
  // The number stays pending after the throw.
  if (pending != 0) throw FailedCheck{pending};
}

void checkUserBreak() {
  if (takeUserBreak()) setPendingFailure(userBreakFailure);
}

bool recordIfFailed(long result) {
  if (result >= 0) return false;
  setPendingFailure(failureNumberOf(static_cast<int>(-result)));
  return true;
}

}  // namespace lopline
