#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "guard/file_system.h"
#include "guard/writer_search.h"
#include "sys/system_calls.h"

namespace lopline {

// The file being cut, as the run keeps watch on it.
struct FormerFile {
  NamedFile named;  // under its own name, then, once aside, under the temporary name
  // Where the former file keeps its name while the run works: the further name it has beside
  // `named` (its own up to the exchange, then for a moment the exchange name), or "".
  std::string alsoNamed;
  int handle = -1;  // the run's descriptor of it, on which its lease is taken
  bool leaseHeld = false;  // a read lease tells of a writer that comes for it
  std::optional<SearchedFile> searched = {};  // where no lease is to be had: writers looked for
  // Where the former file keeps its name: as the run last saw it under its lease, every byte up
  // to its size taken into the new file or passed over.
  FileStatus followed = {};
  bool erased = false;
};

// How long, in all, a run waits for writers to close the file before it takes its read lease:
// a program that holds its log open keeps the lease from being granted.
inline constexpr std::int64_t writersCloseWithinMilliseconds = 2000;

// Asks for a read lease on the file open as `handle`, again and again while a writer holds the
// file open, for at most `waitLeft` milliseconds, which the wait uses up: a program that opens
// its log for each line has it open for a moment. Returns 0, -EAGAIN once the time is used up,
// or the negated errno where the file takes no lease.
int askForReadLease(SystemCalls& system, int handle, std::int64_t& waitLeft);

// Takes the read lease on the former file again, which a writer's open may have ended: a lease
// being broken is let go first, so that the writer goes on, and a lease is asked for again
// while a writer holds the file open, up to `deadline` on the monotonic clock. Returns whether
// it holds; once `waitLeft` is used up the refusal is pending (a writer holds the file), as is
// any other failure.
bool takeLeaseAgain(SystemCalls& system, FormerFile& file, std::int64_t& waitLeft);

// Whether someone waits to open the former file, under the run's read lease, for writing.
bool writerWaits(SystemCalls& system, const FormerFile& file);

// Brings the new file, open as `to`, what writers added to the end of the former file since it
// was last followed (in tail mode; a head cut passes over it, `to` below 0), and adds what it
// copied to `appended`. Only under the lease, so that nothing is written
// meanwhile. A writer that does not append is a failure: a file shorter than it was (someone
// cut it under the run), or one of its size that was written to or whose times were set back
// (written over in place). Only bytes that reached the end are told from those that did not.
bool followGrowth(SystemCalls& system, FormerFile& file, int to, std::uint64_t& appended);

// Whether the former file is as the run last followed it: nobody wrote to it since.
bool unchangedSinceFollowed(SystemCalls& system, const FormerFile& file);

// The run has just given the former file a name or taken one: the time of its last change that
// this set is the one it is to keep, unless a writer came meanwhile, which the next follow sees.
bool noteOwnChange(SystemCalls& system, FormerFile& file);

}  // namespace lopline
