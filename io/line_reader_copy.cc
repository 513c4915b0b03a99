#include <algorithm>
#include <cassert>
#include <cstring>

#include "io/line_reader.h"
#include "io/line_writer.h"
#include "text/line_scan.h"

namespace lopline {

// The copy of lines to a stream being written, with the line end CR LF: many at once where they
// lie whole in the buffer, and everything from the 0x1A on as it is.

std::int64_t LineReader::copyLinesTo(LineWriter& target, std::int64_t count) {
  assert(count > 0);
  if (!readable() || !target.writable()) return 0;
  std::int64_t copied = copyRunTo(target, count);
  if (copied > 0) return copied;
  copyLineTo(target);
  return 1;
}

// As many of the lines as lie whole in the buffer, short of the one whose end lies beyond it and
// of the one that would fill the target's buffer; makes no system call.
std::int64_t LineReader::copyRunTo(LineWriter& target, std::int64_t count) {
  if (position_ >= end_) return 0;
  const char* text = buffer_.data();
  std::size_t room = target.room();
  // A CR at the last byte of the buffer may have its LF in the next one.
  std::size_t stop = std::min(textEnd_, end_ - 1);
  std::size_t from = position_;
  std::size_t span = std::min(stop - std::min(stop, from), room);
  // The common case: only CR LF ends, copied as they stand up to the last whole line.
  // (The byte after the span is in the buffer: an LF there ends the span's last line.)
  if (std::size_t crs = countCarriageReturns(text + from, span);
      crs > 0 && crs <= static_cast<std::uint64_t>(count) &&
      countCrLfPairs(text + from, span + 1) == crs) {
    const char* lastCr = static_cast<const char*>(memrchr(text + from, '\r', span));
    if (static_cast<std::size_t>(lastCr - text) + 2 - from > room) {
      // The LF of the last CR lies beyond the room: the line before is the last that fits.
      lastCr = static_cast<const char*>(memrchr(text + from, '\r', lastCr - (text + from)));
      --crs;
    }
    if (lastCr) {
      std::size_t end = lastCr - text + 2;
      target.append(text + from, end - from);
      position_ = end;
      return static_cast<std::int64_t>(crs);
    }
  }
  // Line by line: lone CRs, the last lines asked for, or a line beyond the room.
  std::int64_t copied = 0;
  std::size_t used = 0;
  while (copied < count && position_ < stop) {
    const char* start = text + position_;
    const void* cr = std::memchr(start, '\r', stop - position_);
    if (!cr) break;
    std::size_t length = static_cast<const char*>(cr) - start + 1;
    bool pair = position_ + length < textEnd_ && start[length] == '\n';
    std::size_t written = length + 1;
    if (used + written > room) break;
    target.append(start, pair ? written : length);
    if (!pair) target.append("\n", 1);
    position_ += pair ? written : length;
    used += written;
    ++copied;
  }
  return copied;
}

void LineReader::copyLineTo(LineWriter& target) {
  bool taken = takeLineText([&target](const char* bytes, std::size_t size) {
    target.write(std::string_view(bytes, size));
  });
  if (!taken) {
    noteMissingLine();
    return;
  }
  target.write("\r\n");
}

void LineReader::copyRestTo(LineWriter& target) {
  if (!readable()) return;
  while (position_ < end_ || refill()) {
    target.write(std::string_view(buffer_.data() + position_, end_ - position_));
    position_ = end_;
  }
}

}  // namespace lopline
