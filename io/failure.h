#pragma once

#include <cstdint>

namespace lopline {

// Failure numbers that lopline gives itself; the system's own errors map to numbers apart from
// these (failureNumberTakingBreak).
inline constexpr std::int16_t partialWriteFailure = 101;  // a disk took only part of a block
inline constexpr std::int16_t unboundFailure = 102;       // open or create without a name
inline constexpr std::int16_t notOpenFailure = 103;       // flush or close of a closed stream
inline constexpr std::int16_t notReadingFailure = 104;    // read from a stream not open to read
inline constexpr std::int16_t notWritingFailure = 105;    // write to a stream not open to write
inline constexpr std::int16_t notRegularFailure = 106;    // the name is not a regular file
inline constexpr std::int16_t replacedFailure = 107;      // the name no longer names the run's file
inline constexpr std::int16_t writtenElsewhereFailure = 108;  // another process writes the file
inline constexpr std::int16_t changedFailure = 109;       // a file changed under the run
inline constexpr std::int16_t outOfMemoryFailure = 8;      // as the system's own ENOMEM counts
inline constexpr std::int16_t userBreakFailure = 255;     // Ctrl-C or Ctrl-\ during an operation

// Thrown by checkIo: the run ends here. Only the end of the run catches it.
struct FailedCheck {
  std::int16_t failureNumber;
};

// The one process-wide pending failure number: 0 when nothing has failed.
std::int16_t pendingFailure();
void setPendingFailure(std::int16_t failureNumber);
void clearPendingFailure();

// Made after every operation on a file or on standard output: ends the run when the operation
// failed.
void checkIo();

// A user break that has come counts as a failure here, as if the operation under way had been
// broken off.
void checkUserBreak();

// The failure number of a system call's negated errno; a user break that has come is taken (it
// is reported once) and counts as such, whatever the call answered. Returns 0 for a success.
std::int16_t failureNumberTakingBreak(long result);

// Records the failure of a system call as the pending failure, if it failed; returns whether it
// did.
bool recordIfFailed(long result);

}  // namespace lopline
