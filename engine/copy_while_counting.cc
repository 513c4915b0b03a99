#include "engine/copy_while_counting.h"

#include "sys/failure.h"

namespace lopline {
namespace {

// Whether the kept lines, at `bytes` for `lines` as read so far, would end within nine tenths of
// the file: then the cut is all but certain, and its lines are worth writing as they are read.
// Where it guesses wrong, a run that finds nothing to cut has written lines that it drops.
bool cutLooksLikely(std::uint64_t bytes, std::uint64_t lines, std::int64_t keepLines,
                    std::uint64_t size) {
  if (lines == 0) return false;
  double keptBytes = static_cast<double>(bytes) / static_cast<double>(lines) *
                     static_cast<double>(keepLines);
  return keptBytes <= 0.9 * static_cast<double>(size);
}

}  // namespace

CopiedAhead copyWhileCounting(LineReader& source, LineWriter& target, std::int64_t keepLines) {
  CopiedAhead ahead;
  const std::uint64_t size = source.identity().size;
  // A file read from a device that serves several readers at once is counted on several, as
  // before the copy: one reader that copies would forgo that.
  const CountPlan& plan = source.countPlan();
  if (plan.parts > 1 && !plan.cached) return ahead;
  // A file in one block is counted and copied from memory. Two line ends in the first block:
  // a file of one line never has lines copied ahead.
  if (source.next() != LineReader::Next::line || source.holdsWholeFile()) return ahead;
  LineReader::Sample first = source.sampleAhead();
  if (first.lineEnds < 2 || !cutLooksLikely(first.bytes, first.lineEnds, keepLines, size)) {
    return ahead;
  }
  while (ahead.lines < keepLines && source.next() == LineReader::Next::line) {
    const std::uint64_t stepStart = source.passed();
    const std::int64_t linesBefore = ahead.lines;
    ahead.lines += source.copyLinesTo(target, keepLines - ahead.lines);
    if (target.writeFailed()) {
      // The failure is held for later, and the count goes on from the start of the step that
      // met it: with a failure pending, the step may have left reading anywhere.
      ahead.failure = pendingFailure();
      ahead.cause = causeOf(ahead.failure);
      clearPendingFailure();
      ahead.lines = linesBefore;
      source.enterLineAt(stepStart);
      break;
    }
    checkIo();
    if (!cutLooksLikely(source.passed(), static_cast<std::uint64_t>(ahead.lines), keepLines,
                        size)) {
      break;
    }
  }
  checkIo();
  ahead.end = source.passed();
  return ahead;
}

void reportFailedWrite(const CopiedAhead& ahead) {
  if (ahead.failure != 0) setPendingFailure(ahead.failure, ahead.cause);
}

}  // namespace lopline
