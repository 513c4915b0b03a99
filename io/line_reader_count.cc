#include "io/line_reader.h"

#include <optional>

#include "io/count_plan.h"
#include "io/parallel_count.h"
#include "io/read_ahead.h"
#include "sys/failure.h"
#include "text/line_count.h"

namespace lopline {

// The count of the lines of the file being cut: shared out among threads or read ahead of as its
// plan says (planCount), and the count itself, from the first byte or from where reading stands.

void LineReader::prepareCount(const CountPlan& plan) {
  plan_ = plan;
  partBuffers_.clear();
  if (state_ != State::open) return;
  if (plan.parts > 1) partBuffers_ = reservePartBuffers(plan.parts, buffer_.size());
}

void LineReader::noteLineStarts(LineStarts& starts) { starts_ = &starts; }

std::int64_t LineReader::countLines(std::int64_t limit) {
  if (!readable()) return 0;
  // From the first byte of a large file the count runs in parts on several threads, or on this
  // one with a thread reading ahead, as its plan says. With a limit, the first part's worth is
  // read here alone: the few lines of head mode often all lie in it, and then no thread is
  // started. Nor is one that reads ahead: every page a head count reads is read again by the
  // copy of the kept lines, and a page that advice brought costs more there and at the erase
  // (ReadAhead) than the advice saved (a cold half of a GiB cut 5 to 15 % slower with it, on a
  // disk of known speed and on one whose reads wait for the host alike).
  bool fromStart = position_ == 0 && offset_ == 0;
  if (fromStart && starts_) starts_->clear();
  bool inParts = fromStart && !partBuffers_.empty();
  std::uint64_t alone = limit > 0 ? plan_.firstPart : 0;
  LineCount count;
  // Ends with the count, whichever way it ends.
  std::optional<ReadAhead> ahead;
  std::optional<std::uint64_t> textEnd;
  for (;;) {
    std::uint64_t counted = offset_ + end_;
    if (inParts && position_ == end_ && counted >= alone && counted < identity_.size) {
      counted_ = countLinesInParts(system_, handle_, counted, identity_.size, partBuffers_, limit,
                                   starts_, count);
      return counted_.lines;
    }
    if (fromStart && plan_.readAheadWindow > 0 && limit == 0 && !ahead &&
        counted < identity_.size) {
      ahead.emplace(system_, handle_, counted, identity_.size, plan_.readAheadWindow,
                    starts_ ? starts_->keepLines() : 0);
    }
    if (position_ == end_ && !refill()) {
      if (pendingFailure() == 0) textEnd = identity_.size;
      break;
    }
    LineStart start;
    if (count.add(buffer_.data() + position_, textEnd_ - position_, offset_ + position_, start) &&
        starts_) {
      starts_->add(start);
    }
    // Tail mode enters the file no earlier than the earliest start still noted.
    if (ahead) {
      ahead->reached(offset_ + end_, count.lines(), starts_ ? starts_->earliest().offset : 0);
    }
    position_ = textEnd_;
    if (position_ < end_) {  // the 0x1A that ends the text
      textEnd = offset_ + position_;
      break;
    }
    if (limit > 0 && count.lines() >= limit) break;
  }
  if (fromStart) counted_ = {count.lines(), count.lineEnds > 0, textEnd};
  return count.lines();
}

}  // namespace lopline
