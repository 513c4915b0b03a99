#include "engine/replace_in_place.h"

#include "engine/copy_kept_lines.h"
#include "io/failure.h"
#include "io/file_system.h"
#include "io/line_file.h"
#include "io/line_starts.h"
#include "io/text.h"

namespace lopline {
namespace {

// Covers an "Analyzing" status of up to 74 characters.
constexpr std::string_view notNecessary =
    "Lopline not necessary                                                   ";

// No more lines than asked for: the file goes back under its name as it was.
void putBack(LineFile& source, LineFile& target, const CutRequest& request, StatusLine& status) {
  status.showLine(assembleText({bullet, notNecessary}));
  target.close();
  checkIo();
  eraseFile(target);
  checkIo();
  source.close();
  checkIo();
  renameFile(source, request.fileName);
  checkIo();
}

// The kept lines become the file: they reach stable storage before the former file is erased, so
// that no moment is without a whole copy.
void commitReplacement(LineFile& source, LineFile& target) {
  target.flush();
  checkIo();
  target.sync();
  checkIo();
  source.close();
  checkIo();
  target.close();
  checkIo();
  eraseFile(source);
  checkIo();
}

}  // namespace

void replaceInPlace(const CutRequest& request, SystemCalls& system, StatusLine& status) {
  LineFile source(system, fileBlockSize);
  LineFile target(system, fileBlockSize);
  source.bindName(request.fileName);
  renameFile(source, temporaryName);
  checkIo();
  target.bindName(request.fileName);
  FileMode mode = fileModeOf(source);
  checkIo();
  target.createForWriting(mode);
  checkIo();
  source.openForReading();
  checkIo();

  int nameLength = static_cast<int>(request.fileName.size());
  status.showStatus(assembleText({bullet, "Analyzing ", request.fileName, "..."}));
  // Head mode needs to know only that there is one line more than it keeps.
  LineStarts starts(request.keepLines);
  std::int64_t totalLines = request.headMode() ? source.countLines(request.keepLines + 1)
                                               : source.countLines(0, &starts);
  checkIo();
  source.openForReading();
  checkIo();
  status.eraseStatus(nameLength + 16);

  if (totalLines <= request.keepLines) {
    putBack(source, target, request, status);
    return;
  }
  copyKeptLines(source, target, request, totalLines, starts, status);
  commitReplacement(source, target);
}

}  // namespace lopline
