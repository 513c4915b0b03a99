#include "engine/copy_kept_lines.h"

#include "engine/progress_indicator.h"
#include "sys/failure.h"
#include "text/decimal.h"
#include "text/text.h"

namespace lopline {
namespace {

using Phase = ProgressIndicator::Phase;

void copyHead(LineReader& source, LineWriter& target, const CutRequest& request,
              const CopiedAhead& ahead, StatusLine& status) {
  const auto cutting = {bullet, std::string_view("Cutting down "), std::string_view(request.fileName)};
  status.showStatus(assembleText(cutting));
  reportFailedWrite(ahead);
  checkIo();
  // Many lines at once, with one check after each run of them: a failure ends the run after the
  // same lines as when each line had its own check.
  for (std::int64_t copied = ahead.lines; copied < request.keepLines;) {
    copied += source.copyLinesTo(target, request.keepLines - copied);
    checkIo();
  }
  status.eraseStatus(walkBackOver(cutting));
  status.showLine(
      assembleText({bullet, request.fileName, " cut down to ", request.keepLinesText, " lines"}));
}

void copyTail(LineReader& source, LineWriter& target, const CutRequest& request,
              std::int64_t totalLines, StatusLine& status) {
  const auto cutting = {bullet, std::string_view("Cutting down "),
                        std::string_view(request.fileName), std::string_view(" (")};
  status.showStatus(assembleText(cutting));
  ProgressIndicator progress(status, totalLines, request.keepLines);
  std::int64_t removed = totalLines - request.keepLines;
  // What is shown meanwhile depends on the counts alone, so the file is entered near the first
  // kept line instead of being read through.
  source.skipLines(removed);
  checkIo();
  progress.progressSteps(Phase::skip, 1, removed);
  // The same displays and the same end on a failure as when each line had its own check.
  for (std::int64_t lineIndex = 2; lineIndex <= request.keepLines + 1;) {
    std::int64_t lines = source.copyLinesTo(target, request.keepLines + 2 - lineIndex);
    checkIo();
    progress.progressSteps(Phase::copy, lineIndex, lineIndex + lines - 1);
    lineIndex += lines;
  }
  // A DOS end mark and whatever lies behind it stay at the end of the file.
  if (source.atEndMark()) source.copyRestTo(target);
  checkIo();
  status.eraseStatus(walkBackOver(cutting));
  status.showStatus(assembleText({bullet, request.fileName, " cut down to ",
                                  request.keepLinesText, " lines, ", formatDecimal(removed),
                                  " line"}));
  if (removed > 1) status.showStatus("s");
  status.showLine(" removed");
}

}  // namespace

void copyKeptLines(LineReader& source, LineWriter& target, const CutRequest& request,
                   std::int64_t totalLines, const CopiedAhead& ahead, StatusLine& status) {
  if (request.headMode()) {
    copyHead(source, target, request, ahead, status);
  } else {
    copyTail(source, target, request, totalLines, status);
  }
}

}  // namespace lopline
