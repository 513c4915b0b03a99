#include "app/failure_exit.h"

#include <string>

#include "io/failure.h"
#include "text/text.h"
#include "io/user_break.h"

namespace lopline {
namespace {

constexpr std::string_view failureMessage = "Error #oo2: Can't access source file.";

// Only the check behind the failure message can lead to the report, so one place names it.
constexpr std::string_view failureLocation = "0000:0001";

// The last word when even the failure message could not be written: each byte goes to the
// system by itself, past the stream, and nothing is checked.
void writeRuntimeErrorReport(int status, SystemCalls& system) {
  std::string report = "Runtime error ";
  report += static_cast<char>('0' + status / 100);
  report += static_cast<char>('0' + status / 10 % 10);
  report += static_cast<char>('0' + status % 10);
  report += " at ";
  report += failureLocation;
  report += ".\r\n";
  for (char ch : report) system.write(1, &ch, 1);
}

}  // namespace

int failureExit(std::int16_t status, LineWriter& standardOutput, SystemCalls& system) {
  // From here on a break ends the process at once; one that came after the last operation
  // still ends the run as a break.
  endAtOnceOnBreak();
  if (takeUserBreak()) status = userBreakFailure;
  clearPendingFailure();
  bool reportDue = false;
  if (status != 0) {
    standardOutput.writeLine(assembleText({bullet, failureMessage}));
    std::int16_t messageFailure = takeUserBreak() ? userBreakFailure : pendingFailure();
    // A break while the message is written ends the run as a break, with no report.
    reportDue = messageFailure != 0 && messageFailure != userBreakFailure;
    status = messageFailure != 0 ? messageFailure : 1;
  }
  // Waiting bytes of a redirected output go out now; a failure here changes nothing.
  standardOutput.close();
  clearPendingFailure();
  restoreBreakHandling();
  if (reportDue) writeRuntimeErrorReport(status & 0xFF, system);
  return status & 0xFF;
}

}  // namespace lopline
