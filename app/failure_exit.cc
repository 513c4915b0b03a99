#include "app/failure_exit.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sys/failure.h"
#include "sys/user_break.h"
#include "text/failure_cause.h"
#include "text/text.h"

namespace lopline {
namespace {

constexpr std::string_view failureMessage = "Error #oo2: Can't access source file.";

// Only the check behind the failure message can lead to the report, so one place names it.
constexpr std::string_view failureLocation = "0000:0001";

// The last word when even the failure message could not be written: each byte goes to the
// system by itself, past the stream, and nothing is checked. It takes no memory, as a run
// without any writes it too.
void writeRuntimeErrorReport(int status, SystemCalls& system) {
  const char digits[] = {static_cast<char>('0' + status / 100),
                         static_cast<char>('0' + status / 10 % 10),
                         static_cast<char>('0' + status % 10)};
  for (std::string_view piece : {std::string_view("Runtime error "), std::string_view(digits, 3),
                                 std::string_view(" at "), failureLocation,
                                 std::string_view(".\r\n")}) {
    for (char ch : piece) system.write(1, &ch, 1);
  }
}

// One line, whole where the system takes it in parts; nothing is checked, as nothing could be
// told of it any more.
void writeCauseLine(std::string_view line, SystemCalls& system) {
  for (std::size_t done = 0; done < line.size();) {
    ssize_t written = system.write(2, line.data() + done, line.size() - done);
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

// The line on standard error gathered on the stack, a quoted name among its pieces: written
// in one write where it fits, in several where it does not.
class StackLine : public QuotedNameSink {
 public:
  explicit StackLine(SystemCalls& system) : system_(system) {}
  void append(std::string_view piece) override {
    while (!piece.empty()) {
      if (used_ == sizeof bytes_) flush();
      std::size_t taken = std::min(piece.size(), sizeof bytes_ - used_);
      std::memcpy(bytes_ + used_, piece.data(), taken);
      used_ += taken;
      piece.remove_prefix(taken);
    }
  }
  void flush() {
    writeCauseLine({bytes_, used_}, system_);
    used_ = 0;
  }

 private:
  SystemCalls& system_;
  char bytes_[1024] = {};
  std::size_t used_ = 0;
};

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

int failureExitWithoutMemory(std::span<const std::string_view> shown, SystemCalls& system,
                             std::optional<std::string_view> fileName) {
  endAtOnceOnBreak();
  char text[2 * textLimit];
  std::size_t used = 0;
  auto add = [&](std::string_view piece) {
    std::size_t taken = std::min(piece.size(), sizeof text - used);
    std::memcpy(text + used, piece.data(), taken);
    used += taken;
  };
  for (std::string_view piece : shown) add(piece);
  add(bullet);
  add(failureMessage);
  add("\r\n");
  ssize_t written = system.write(1, text, used);
  // A break while the message is written ends the run as a break, with nothing more.
  if (takeUserBreak()) return userBreakFailure;
  // As for a run that failed at its first step: on a console the check after the message sees
  // its write fail; a redirected output takes the message as it closes, where a failure changes
  // nothing.
  int error = written < 0 ? static_cast<int>(-written) : 0;
  bool messageFailed = error != 0 && system.isCharacterDevice(1) == 1;
  std::int16_t status = messageFailed ? failureNumberOf(error) : 1;
  ignoreBreaks();
  if (messageFailed) writeRuntimeErrorReport(status & 0xFF, system);
  StackLine line(system);
  char words[256];
  std::string_view cause = systemWords(messageFailed ? error : outOfMemoryError, words);
  systemErrorLine(fileName, messageFailed, cause, line);
  line.flush();
  return status & 0xFF;
}

}  // namespace lopline
