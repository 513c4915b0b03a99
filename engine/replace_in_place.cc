#include "engine/replace_in_place.h"

#include <optional>

#include "engine/copy_kept_lines.h"
#include "io/directory_lock.h"
#include "io/failure.h"
#include "io/failure_causes.h"
#include "io/file_directory.h"
#include "io/file_system.h"
#include "io/line_file.h"
#include "text/line_starts.h"
#include "io/replacement.h"
#include "text/text.h"
#include "io/user_break.h"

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
void putBack(LineFile& source, LineFile& target, Replacement& replacement, StatusLine& status) {
  status.showLine(assembleText({bullet, notNecessary}));
  target.close();
  checkIo();
  source.close();
  checkIo();
  completeRun([&] { replacement.putBack(); });
}

// The kept lines become the file: they reach stable storage before the former file is erased, so
// that no moment is without a whole copy. Both files must be as the run left them: nobody else
// has written to the former file since it was counted, nor to the new one beside the run.
// Otherwise lines of another writer would go with the file that is erased; the run stops and
// keeps both.
void commitReplacement(LineFile& source, LineFile& target, Replacement& replacement) {
  target.flush();
  checkIo();
  replacement.finishNewFile();
  checkIo();
  target.sync();
  checkIo();
  source.checkUnchanged();
  checkIo();
  target.checkUnchanged();
  checkIo();
  source.close();
  checkIo();
  target.close();
  checkIo();
  completeRun([&] { eraseFile(source); });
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
  LineFile source(system, fileBlockSize);
  LineFile target(system, fileBlockSize);
  source.bindName(directory.entryName(), directory.descriptor());
  source.openForReading();
  explainRefusedOpen(system, directory.descriptor(), directory.entryName());
  checkIo();
  // Whatever can refuse the file, and whatever the run will need, before anything moves.
  Replacement replacement(system, directory, source, target);
  replacement.prepare();
  checkIo();
  source.prepareCount();
  replacement.makeNewFile();
  checkIo();

  status.showStatus(assembleText({bullet, "Analyzing ", request.fileName, "..."}));
  // Head mode needs to know only that there is one line more than it keeps; tail mode where the
  // lines start, to go straight to the first kept one.
  std::optional<LineStarts> starts;
  if (!request.headMode()) starts.emplace(request.keepLines);
  std::int64_t totalLines = starts ? source.countLines(0, &*starts)
                                   : source.countLines(request.keepLines + 1);
  checkIo();
  source.rewind();
  checkIo();
  status.eraseStatus(request.nameLength() + 16);

  if (totalLines <= request.keepLines) {
    if (totalLines == 1) noteIfUnixText(system, source.handle(), source.identity().size);
    putBack(source, target, replacement, status);
    return;
  }
  copyKeptLines(source, target, request, totalLines, starts, status);
  commitReplacement(source, target, replacement);
}

}  // namespace lopline
