#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace lopline {

// A place where a line begins, found while the lines are counted.
struct LineStart {
  std::uint64_t offset = 0;      // of the line's first byte in the file
  std::int64_t linesBefore = 0;  // lines wholly before that offset
  bool lfMayFollow = false;      // a CR ends the byte before: an LF at offset still belongs to it
};

// A sparse index of line starts, enough to seek close to the first of the last `keepLines` lines
// without reading what lies before it. Starts that can no longer be the best one are dropped, and
// the rest are thinned out beyond a fixed number, so its memory stays small whatever the file.
class LineStarts {
 public:
  explicit LineStarts(std::int64_t keepLines);

  void add(const LineStart& start);
  // Forgets every start added, for a count afresh.
  void clear();
  // The last known start with at most `lines` lines before it.
  LineStart before(std::int64_t lines) const;
  // The earliest start still known: whatever lines come after, `before` of the first kept line
  // is none earlier, so nothing before it is read again.
  const LineStart& earliest() const { return starts_.front(); }
  // The lines the cut keeps, at the end of what is counted.
  std::int64_t keepLines() const { return keepLines_; }

  static constexpr std::size_t maximumSize = 4096;

 private:
  std::int64_t keepLines_;
  std::deque<LineStart> starts_;
  std::int64_t stride_ = 1;         // a start is recorded out of every stride_ offered
  std::int64_t sinceRecorded_ = 0;  // starts offered since the last one recorded
};

}  // namespace lopline
