#include "engine/copy_kept_lines.h"

#include "text/decimal.h"
#include "engine/progress_indicator.h"
#include "io/failure.h"
#include "text/text.h"

namespace lopline {
namespace {

using Phase = ProgressIndicator::Phase;

void copyHead(LineFile& source, LineFile& target, const CutRequest& request, StatusLine& status) {
  status.showStatus(assembleText({bullet, "Cutting down ", request.fileName}));
  for (std::int64_t lineIndex = 1; lineIndex <= request.keepLines; ++lineIndex) {
    source.copyLineTo(target);
    checkIo();
  }
  status.eraseStatus(request.nameLength() + 16);
  status.showLine(
      assembleText({bullet, request.fileName, " cut down to ", request.keepLinesText, " lines"}));
}

// Passes over the lines to drop. What is shown meanwhile depends on the counts alone, so the
// file (always a regular one) is entered at the last line start recorded before the first kept
// line instead of being read through.
void skipRemovedLines(LineFile& source, std::int64_t removed, const LineStarts& starts,
                      ProgressIndicator& progress) {
  LineStart start = starts.before(removed);
  source.seekTo(start);
  checkIo();
  for (std::int64_t line = start.linesBefore; line < removed; ++line) {
    source.skipLine();
    checkIo();
  }
  progress.progressSteps(Phase::skip, 1, removed);
}

void copyTail(LineFile& source, LineFile& target, const CutRequest& request,
              std::int64_t totalLines, const LineStarts& starts, StatusLine& status) {
  status.showStatus(assembleText({bullet, "Cutting down ", request.fileName, " ("}));
  ProgressIndicator progress(status, totalLines, request.keepLines);
  std::int64_t removed = totalLines - request.keepLines;
  skipRemovedLines(source, removed, starts, progress);
  // Many lines at once, with one check after each run of them; the line that refills the
  // source's buffer or writes out the target's is copied alone, so that a failure ends the run
  // after the same lines and the same displays as when each line had its own check.
  for (std::int64_t lineIndex = 2; lineIndex <= request.keepLines + 1;) {
    std::int64_t lines = source.copyLinesTo(target, request.keepLines + 2 - lineIndex);
    if (lines == 0) {
      source.copyLineTo(target);
      lines = 1;
    }
    checkIo();
    progress.progressSteps(Phase::copy, lineIndex, lineIndex + lines - 1);
    lineIndex += lines;
  }
  // A DOS end mark and whatever lies behind it stay at the end of the file.
  if (source.atEndMark()) source.copyRestTo(target);
  checkIo();
  status.eraseStatus(request.nameLength() + 18);
  status.showStatus(assembleText({bullet, request.fileName, " cut down to ",
                                  request.keepLinesText, " lines, ", formatDecimal(removed),
                                  " line"}));
  if (removed > 1) status.showStatus("s");
  status.showLine(" removed");
}

}  // namespace

void copyKeptLines(LineFile& source, LineFile& target, const CutRequest& request,
                   std::int64_t totalLines, const std::optional<LineStarts>& starts,
                   StatusLine& status) {
  if (request.headMode()) {
    copyHead(source, target, request, status);
  } else {
    copyTail(source, target, request, totalLines, *starts, status);
  }
}

}  // namespace lopline
