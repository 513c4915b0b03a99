#include "engine/replace_in_place.h"

#include <optional>

#include "engine/copy_kept_lines.h"
#include "io/failure.h"
#include "io/file_directory.h"
#include "io/file_system.h"
#include "io/line_file.h"
#include "io/line_starts.h"
#include "io/text.h"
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

// Both files must be as the run left them: nobody else has written to the former file since it
// was counted, nor to the new one beside the run. Otherwise lines of another writer would go
// with the file that is erased; the run stops and keeps both.
void checkNobodyElseWrote(LineFile& source, LineFile& target) {
  source.checkUnchanged();
  checkIo();
  target.checkUnchanged();
  checkIo();
}

// No more lines than asked for: the file goes back under its name as it was.
void putBack(LineFile& source, LineFile& target, StatusLine& status) {
  status.showLine(assembleText({bullet, notNecessary}));
  checkNobodyElseWrote(source, target);
  target.close();
  checkIo();
  eraseFile(target);
  checkIo();
  source.close();
  checkIo();
  completeRun([&] { renameFile(source, target.boundName()); });
}

// The kept lines become the file: they reach stable storage before the former file is erased, so
// that no moment is without a whole copy.
void commitReplacement(LineFile& source, LineFile& target) {
  target.flush();
  checkIo();
  target.applyPermissions();
  checkIo();
  target.sync();
  checkIo();
  checkNobodyElseWrote(source, target);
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
  FileDirectory directory(system, request.fileName);
  directory.open();
  checkIo();
  LineFile source(system, fileBlockSize);
  LineFile target(system, fileBlockSize);
  source.bindName(directory.entryName(), directory.descriptor());
  source.openForReading();
  checkIo();
  source.refuseIfWrittenElsewhere();
  checkIo();
  renameFile(source, temporaryName);
  checkIo();
  target.bindName(directory.entryName(), directory.descriptor());
  target.createForWriting(source.identity().mode);
  checkIo();
  target.takeAttributesOf(source);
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
    putBack(source, target, status);
    return;
  }
  copyKeptLines(source, target, request, totalLines, starts, status);
  commitReplacement(source, target);
}

}  // namespace lopline
