#include "text/line_starts.h"

namespace lopline {

LineStarts::LineStarts(std::int64_t keepLines) : keepLines_(keepLines), starts_{LineStart{}} {}

void LineStarts::add(const LineStart& start) {
  // The first line kept will lie at least keepLines before the end, and the end is no earlier
  // than this start: a front start with a later one also before that line is never needed.
  while (starts_.size() >= 2 && starts_[1].linesBefore <= start.linesBefore - keepLines_) {
    starts_.pop_front();
  }
  if (++sinceRecorded_ < stride_) return;
  sinceRecorded_ = 0;
  starts_.push_back(start);
  if (starts_.size() > maximumSize) {
    // Every other start goes, and from now on only every other one comes: the starts stay evenly
    // spread over the part of the file that may still be kept.
    std::deque<LineStart> kept;
    for (std::size_t i = 0; i < starts_.size(); i += 2) kept.push_back(starts_[i]);
    starts_.swap(kept);
    stride_ *= 2;
  }
}

void LineStarts::clear() {
  starts_ = {LineStart{}};
  stride_ = 1;
  sinceRecorded_ = 0;
}

LineStart LineStarts::before(std::int64_t lines) const {
  LineStart best = starts_.front();
  for (const LineStart& start : starts_) {
    if (start.linesBefore > lines) break;
    best = start;
  }
  return best;
}

}  // namespace lopline
