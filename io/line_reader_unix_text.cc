#include <algorithm>
#include <cstring>

#include "io/line_reader.h"
#include "sys/user_break.h"

namespace lopline {

// Whether a file that lopline takes for one line is Unix text, told from what its count saw:
// the count found every CR before the end of the text, so only a file that goes on after a 0x1A
// is read further, and only that rest; then the file only up to its first LF, which in a log
// lies in the block that the count began with.

bool LineReader::isUnixText() {
  if (!counted_.textEnd || counted_.carriageReturn) return false;
  std::uint64_t textEnd = *counted_.textEnd;
  if (textEnd < identity_.size && find('\r', textEnd) != Search::absent) return false;
  return find('\n', 0) == Search::found;
}

// A file held whole is looked at in the buffer. Otherwise the bytes are read into the buffer
// with readAt, which leaves the descriptor's position alone: where reading stands at the first
// byte of an empty buffer, as after rewind, the stream goes on there as if nothing was read.
// Where bytes wait unread in the buffer it cannot be used, and nothing is known. A failed read,
// a file cut short since and a break (which the run takes later) tell nothing either.
LineReader::Search LineReader::find(char byte, std::uint64_t from) {
  if (holdsWholeFile()) {
    const char* start = buffer_.data() + from;
    return std::memchr(start, byte, end_ - from) ? Search::found : Search::absent;
  }
  if (state_ != State::open || position_ != end_) return Search::unknown;
  offset_ += end_;
  position_ = end_ = textEnd_ = 0;
  for (std::uint64_t at = from; at < identity_.size;) {
    if (userBreakNoted()) return Search::unknown;
    std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), identity_.size - at));
    ssize_t got = system_.readAt(handle_, buffer_.data(), wanted, at);
    if (got <= 0) return Search::unknown;
    if (std::memchr(buffer_.data(), byte, static_cast<std::size_t>(got))) return Search::found;
    at += static_cast<std::uint64_t>(got);
  }
  return Search::absent;
}

}  // namespace lopline
