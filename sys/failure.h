#pragma once

#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

#include "text/failure_cause.h"

namespace lopline {

// Failure numbers that lopline gives itself; the system's own errors map to numbers apart from
// these (failureNumberOf).
inline constexpr std::int16_t partialWriteFailure = 101;  // a disk took only part of a block
inline constexpr std::int16_t unboundFailure = 102;       // open or create without a name
inline constexpr std::int16_t notOpenFailure = 103;       // flush or close of a closed stream
inline constexpr std::int16_t notReadingFailure = 104;    // read from a stream not open to read
inline constexpr std::int16_t notWritingFailure = 105;    // write to a stream not open to write
// The tool's own refusals and findings lie where no errno maps (failureNumberOf).
inline constexpr std::int16_t notRegularFailure = 110;    // the name is not a regular file
inline constexpr std::int16_t replacedFailure = 111;      // the name no longer names the run's file
inline constexpr std::int16_t writtenElsewhereFailure = 112;  // another process writes the file
inline constexpr std::int16_t changedFailure = 113;       // a file changed under the run
inline constexpr std::int16_t unsafePathFailure = 114;    // the path passes through another user's
inline constexpr std::int16_t ownerFailure = 115;         // the new file could not be given back
inline constexpr std::int16_t lockWaitFailure = 116;      // another run held the directory too long
inline constexpr std::int16_t keptFailure = 117;          // a new file that may not be erased was kept
inline constexpr std::int16_t outOfMemoryFailure = 8;      // as the system's own ENOMEM counts
inline constexpr int outOfMemoryError = ENOMEM;
inline constexpr std::int16_t userBreakFailure = 255;     // Ctrl-C or Ctrl-\ during an operation

// Thrown by checkIo: the run ends here. Only the end of the run catches it.
struct FailedCheck {
  std::int16_t failureNumber;
};

// The one process-wide pending failure number: 0 when nothing has failed.
std::int16_t pendingFailure();
void setPendingFailure(std::int16_t failureNumber);
// Sets the failure with what the line on standard error is to tell of it.
void setPendingFailure(std::int16_t failureNumber, const FailureCause& cause);
void clearPendingFailure();

// Beside each failure number, the cause last recorded with it: a failure that is set aside while
// the run works on and then set again keeps its cause. The causes of a run go at its start.
void forgetFailureCauses();
// The cause recorded for `failureNumber`, or what the number alone tells; for 0, a finding noted
// at an ordinary end, or none.
FailureCause causeOf(std::int16_t failureNumber);
// Replaces the cause of the pending failure, where its own call could not tell it.
void explainPendingFailure(const FailureCause& cause);
// Notes what the line on standard error is to tell of an ordinary end (status 0).
void noteFinding(const FailureCause& cause);
// The pending failure came from a write to standard output: the line names that, not the file.
// A break stays a break.
void noteStandardOutputFailure();

// Made after every operation on a file or on standard output: ends the run when the operation
// failed, or when a user break has come meanwhile.
void checkIo();

// Takes a user break that has come (it is taken once): it counts as a failure here, as if the
// operation under way had been broken off, whatever else failed.
void checkUserBreak();

// The failure number of an errno: never one of the tool's own numbers above.
std::int16_t failureNumberOf(int error);

// The system's words for an errno, written into `room` or one of the system's own texts; no
// memory is taken, for a run that has none.
std::string_view systemWords(int error, std::span<char> room);

// Records the failure of a system call, given its negated errno, as the pending failure, if it
// failed, with the system's words for its errno as the cause; returns whether it did.
bool recordIfFailed(long result);

// Records a failure that the system would report with `error`, as a call that failed with it.
void recordSystemError(int error);

}  // namespace lopline
