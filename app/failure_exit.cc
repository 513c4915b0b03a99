#include "app/failure_exit.h"

#include <string>

#include "io/text.h"
#include "io/user_break.h"

namespace lopline {
namespace {

constexpr std::string_view failureMessage = "Error #oo2: Can't access source file.";

// Only the check behind the failure message can lead to the report, so one place names it.
constexpr std::string_view failureLocation = "0000:0001";

}  // namespace

int FailureExit::endRun(std::int16_t status) {
  failureLocated_ = false;
  return finish(status);
}

int FailureExit::failRun(std::int16_t failureNumber) {
  failureLocated_ = true;
  return finish(failureNumber);
}

int FailureExit::endAfter(const FailedCheck& failed) {
  if (failed.failureNumber == userBreakFailure) return endRun(userBreakFailure);
  return failRun(failed.failureNumber);
}

int FailureExit::finish(std::int16_t status) {
  exitStatus_ = status;
  if (hookInstalled_) {
    hookInstalled_ = false;
    endAtOnceOnBreak();
    // A break that came after the last operation still ends the run as a break.
    if (takeUserBreak()) exitStatus_ = userBreakFailure;
    clearPendingFailure();
    return runHook();
  }
  // Waiting bytes of a redirected output go out now; a failure here changes nothing.
  standardOutput_.close();
  clearPendingFailure();
  restoreBreakHandling();
  if (failureLocated_) writeRuntimeErrorReport();
  return exitStatus_ & 0xFF;
}

int FailureExit::runHook() {
  if (exitStatus_ == 0) return endRun(0);
  try {
    standardOutput_.writeLine(assembleText({bullet, failureMessage}));
    checkIo();
  } catch (const FailedCheck& failed) {
    return endAfter(failed);
  }
  return endRun(1);
}

// The last word when even the failure message could not be written: each byte goes to the
// system by itself, past the stream, and nothing is checked.
void FailureExit::writeRuntimeErrorReport() {
  int status = exitStatus_ & 0xFF;
  std::string report = "Runtime error ";
  report += static_cast<char>('0' + status / 100);
  report += static_cast<char>('0' + status / 10 % 10);
  report += static_cast<char>('0' + status % 10);
  report += " at ";
  report += failureLocation;
  report += ".\r\n";
  for (char ch : report) system_.write(1, &ch, 1);
}

}  // namespace lopline
