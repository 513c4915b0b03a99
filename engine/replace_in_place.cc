#include "engine/replace_in_place.h"

#include <optional>

#include "engine/copy_kept_lines.h"
#include "guard/directory_lock.h"
#include "guard/failure_causes.h"
#include "guard/file_directory.h"
#include "guard/replacement.h"
#include "io/count_plan.h"
#include "io/line_reader.h"
#include "sys/failure.h"
#include "sys/user_break.h"
#include "text/line_starts.h"
#include "text/text.h"

namespace lopline {
namespace {

// Covers an "Analyzing" status of up to 74 characters.
constexpr std::string_view notNecessary =
    "Lopline not necessary                                                   ";

// Makes the step after which the disk holds the run's outcome. A break that came before it
// ends the run with nothing of it done; once it is made, a break no longer changes the end.
template <typename Step>
void completeRun(Step&& step) {
  BreaksHeld held;
  checkUserBreak();
  checkIo();
  step();
  checkIo();
  ignoreBreaks();
}

// No more lines than asked for: the file goes back under its name as it was. Whatever another
// program wrote to the former file meanwhile stays in it; a new file that someone else wrote to
// or holds open is kept aside rather than erased.
void putBack(LineReader& source, LineWriter& target, Replacement& replacement,
             StatusLine& status) {
  status.showLine(assembleText({bullet, notNecessary}));
  // What head mode copied ahead goes with the new file, and whatever of it still waits is
  // never written; a write of it that failed fails nothing. What was written is the run's.
  target.dropWaiting();
  if (target.writtenBytes() > 0) replacement.noteWritten();
  checkIo();
  target.close();
  checkIo();
  source.close();
  checkIo();
  completeRun([&] { replacement.putBack(); });
}

// The kept lines become the file: they reach stable storage before the former file is erased, so
// that no moment is without a whole copy. A file that another program wrote to meanwhile stops
// the run, which then puts the former file back and keeps a new file written to, unless the
// former file kept its name and took that program's lines after the kept ones. The former file
// stays open to the end: its lease holds back, up to the new file's taking the name, the
// programs that open it to write.
void commitReplacement(LineWriter& target, Replacement& replacement) {
  target.flush();
  checkIo();
  replacement.finishNewFile();
  checkIo();
  target.sync();
  checkIo();
  replacement.checkNobodyElseWrote();
  checkIo();
  target.close();
  checkIo();
  completeRun([&] { replacement.settle(); });
}

// After a failure or a break: the run's work is undone before the run ends, with no break to
// cut the undo short. A break that comes during the undo is dropped; one that came before it
// still ends the run as a break, and is the failure that the undo tells where the files lie
// with. (One held back while the last step failed reaches the run only now.)
void undoAfterFailure(Replacement& replacement) {
  BreaksHeld held;
  bool broken = userBreakNoted();
  if (broken) setPendingFailure(userBreakFailure);
  replacement.undo();
  discardHeldBreaks();
  if (!broken) takeUserBreak();
}

void cutDown(const CutRequest& request, SystemCalls& system, LineReader& source,
             LineWriter& target, Replacement& replacement, StatusLine& status) {
  replacement.prepare();
  checkIo();
  source.prepareCount(planCount(system, source.handle(), source.identity(), PartCounting{}));
  replacement.moveAside();
  checkIo();
  replacement.makeNewFile();
  checkIo();

  const auto analyzing = {bullet, std::string_view("Analyzing "),
                          std::string_view(request.fileName), std::string_view("...")};
  status.showStatus(assembleText(analyzing));
  // Head mode needs to know only that there is one line more than it keeps, and copies the
  // lines it keeps as it counts them where a cut looks likely; tail mode where the lines start,
  // to go straight to the first kept one.
  std::optional<LineStarts> starts;
  CopiedAhead ahead;
  if (request.headMode()) {
    ahead = copyWhileCounting(source, target, request.keepLines);
  } else {
    source.noteLineStarts(starts.emplace(request.keepLines));
  }
  std::int64_t limit = request.headMode() ? request.keepLines + 1 - ahead.lines : 0;
  std::int64_t totalLines = ahead.lines + source.countLines(limit);
  checkIo();
  // The copy goes on where head mode's copy while counting stopped: at the first byte in tail
  // mode and where nothing was copied yet; nowhere where every kept line is copied.
  if (ahead.lines < request.keepLines) source.enterLineAt(ahead.end);
  checkIo();
  status.eraseStatus(walkBackOver(analyzing));

  if (totalLines <= request.keepLines) {
    if (totalLines == 1) noteIfUnixText(source);
    putBack(source, target, replacement, status);
    return;
  }
  copyKeptLines(source, target, request, totalLines, ahead, status);
  commitReplacement(target, replacement);
}

}  // namespace

void replaceInPlace(const CutRequest& request, SystemCalls& system, StatusLine& status) {
  // The name is looked up once: from here on the file is the one descriptor opened now, and its
  // directory the one descriptor that holds it, whatever becomes of the names meanwhile.
  // One run in a directory at a time.
  FileDirectory directory(system, request.fileName);
  directory.open();
  checkIo();
  lockDirectory(system, directory);
  checkIo();
  LineReader source(system, fileBlockSize);
  source.bindName(directory.entryName(), directory.descriptor());
  source.openForReading();
  explainRefusedOpen(system, directory.descriptor(), directory.entryName());
  checkIo();
  // A block no larger than the file: a small file's kept lines go out in a write or two (each
  // lone CR and an unended last line gain an LF), and no large buffer is had for them.
  LineWriter target(system, blockFor(source.identity().size));
  // Whatever can refuse the file, and whatever the run will need, before anything moves.
  Replacement replacement(system, directory, source, target, !request.headMode());
  try {
    cutDown(request, system, source, target, replacement, status);
  } catch (...) {
    undoAfterFailure(replacement);
    throw;
  }
}

}  // namespace lopline
