#include "app/failure_exit.h"

#include <string>

#include "io/failure.h"
#include "text/failure_cause.h"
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

// One line, whole where the system takes it in parts; nothing is checked, as nothing could be
// told of it any more.
void writeCauseLine(const std::string& line, SystemCalls& system) {
  for (std::size_t done = 0; done < line.size();) {
    ssize_t written = system.write(2, line.data() + done, line.size() - done);
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace

int failureExit(std::int16_t status, LineWriter& standardOutput, SystemCalls& system,
                std::string_view fileName) {
  // From here on a break ends the process at once; one that came after the last operation
  // still ends the run as a break.
  endAtOnceOnBreak();
  if (takeUserBreak()) status = userBreakFailure;
  clearPendingFailure();
  bool reportDue = false;
  FailureCause cause = causeOf(status);
  if (status != 0) {
    standardOutput.writeLine(assembleText({bullet, failureMessage}));
    std::int16_t messageFailure = takeUserBreak() ? userBreakFailure : pendingFailure();
    // The run ends on the failure of this write: that is what the line tells.
    noteStandardOutputFailure();
    if (messageFailure != 0) cause = causeOf(messageFailure);
    // A break while the message is written ends the run as a break, with no report.
    reportDue = messageFailure != 0 && messageFailure != userBreakFailure;
    status = messageFailure != 0 ? messageFailure : 1;
  }
  // Waiting bytes of a redirected output go out now; a failure here changes nothing.
  standardOutput.close();
  clearPendingFailure();
  // The status is decided: a break from here to the exit ends at most a write that waits.
  ignoreBreaks();
  if (reportDue) writeRuntimeErrorReport(status & 0xFF, system);
  writeCauseLine(causeLine(fileName, cause), system);
  return status & 0xFF;
}

}  // namespace lopline
