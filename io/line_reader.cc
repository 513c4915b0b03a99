#include "io/line_reader.h"

#include <fcntl.h>

#include <algorithm>

#include "sys/failure.h"
#include "text/line_scan.h"

namespace lopline {

std::size_t blockFor(std::uint64_t size, std::size_t capacity) {
  constexpr std::uint64_t page = PageAllocator<char>::pageSizeBytes;
  std::uint64_t pages = std::max<std::uint64_t>(1, (size + page - 1) / page);
  return static_cast<std::size_t>(std::min<std::uint64_t>(capacity, pages * page));
}

LineReader::LineReader(SystemCalls& system, std::size_t capacity)
    : system_(system), capacity_(capacity) {}

LineReader::~LineReader() {
  if (state_ == State::open) system_.close(handle_);
}

void LineReader::bindName(std::string_view name, int directory) {
  name_ = name;
  directory_ = directory;
  state_ = State::closed;
  position_ = end_ = textEnd_ = 0;
}

void LineReader::openForReading() {
  if (state_ == State::unbound) {
    setPendingFailure(unboundFailure);
    return;
  }
  if (state_ == State::open) close();
  position_ = end_ = textEnd_ = 0;
  offset_ = 0;
  plan_ = {};
  partBuffers_.clear();
  counted_ = {};
  int handle = system_.openForReading(directory_, name_);
  if (recordIfFailed(handle)) return;
  handle_ = handle;
  state_ = State::open;
  // Opened without waiting for the writer of a named pipe; from now on reads wait as they
  // should.
  int flags = system_.fileFlags(handle_);
  if (recordIfFailed(flags) || recordIfFailed(system_.setFileFlags(handle_, flags & ~O_NONBLOCK))) {
    release();
    return;
  }
  // Which file it is, and whether it is one that can be cut.
  if (recordIfFailed(system_.fileStatus(handle_, identity_))) {
    release();
    return;
  }
  if (!identity_.regular) {
    setPendingFailure(notRegularFailure);
    release();
    return;
  }
  std::size_t block = blockFor(identity_.size, capacity_);
  if (buffer_.size() != block) buffer_ = PageBuffer(block);
}

void LineReader::enterLineAt(std::uint64_t offset) {
  if (!readable()) return;
  seekTo(LineStart{.offset = offset});
}

LineReader::Sample LineReader::sampleAhead() const {
  std::size_t from = std::min(position_, textEnd_);
  return {textEnd_ - from, countCarriageReturns(buffer_.data() + from, textEnd_ - from)};
}

void LineReader::noteMoved() {
  FileStatus now;
  if (recordIfFailed(system_.fileStatus(handle_, now))) return;
  if (!now.unchangedSince(identity_)) {
    setPendingFailure(changedFailure);
    return;
  }
  identity_.changedSeconds = now.changedSeconds;
  identity_.changedNanoseconds = now.changedNanoseconds;
}

void LineReader::checkUnchanged() {
  FileStatus now;
  if (recordIfFailed(system_.fileStatus(handle_, now))) return;
  if (!now.unchangedSince(identity_) || !now.sameChangeTime(identity_)) {
    setPendingFailure(changedFailure);
  }
}

bool LineReader::readable() {
  if (pendingFailure() != 0) return false;
  if (state_ == State::open) return true;
  setPendingFailure(notReadingFailure);
  return false;
}

bool LineReader::refill() {
  // A file is read up to the size it had when opened, and no further: bytes another program
  // adds meanwhile are not the run's to cut, and they stay with the former file. At that end
  // the buffer keeps its bytes, all of them passed, which may be the whole file.
  if (offset_ + end_ >= identity_.size) {
    position_ = end_;
    return false;
  }
  offset_ += end_;
  position_ = end_ = textEnd_ = 0;
  std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), identity_.size - offset_));
  ssize_t got = system_.read(handle_, buffer_.data(), wanted);
  // A failed read, and a break that came while it was made, go on as the physical end, with
  // the failure pending: a break stops even a count of a large file at once.
  if (recordIfFailed(got)) return false;
  checkUserBreak();
  if (pendingFailure() != 0) return false;
  // The file has been cut short since it was opened.
  if (got == 0) setPendingFailure(changedFailure);
  end_ = static_cast<std::size_t>(got);
  textEnd_ = textLength(buffer_.data(), end_);
  return end_ > 0;
}

void LineReader::skipLine() {
  if (!takeLine([](const char*, std::size_t) {})) noteMissingLine();
}

// A line that was counted is not there: the file was cut short, or a 0x1A written into it,
// since. A failed read that ended the text early has its own failure pending already.
void LineReader::noteMissingLine() {
  if (pendingFailure() == 0) setPendingFailure(changedFailure);
}

LineReader::Next LineReader::next() {
  if (!readable() || (position_ == end_ && !refill())) return Next::physicalEnd;
  return position_ == textEnd_ ? Next::endMark : Next::line;
}

void LineReader::skipLines(std::int64_t count) {
  if (!readable()) return;
  LineStart start = starts_ ? starts_->before(count) : LineStart{};
  seekTo(start);
  for (std::int64_t line = start.linesBefore; line < count && pendingFailure() == 0; ++line) {
    skipLine();
  }
}

void LineReader::seekTo(const LineStart& start) {
  if (holdsWholeFile()) {
    enterAt(start, static_cast<std::size_t>(start.offset));
    return;
  }
  // A read from a few bytes into a page copies several times slower than one from its start:
  // reading starts at the page (or, for a small buffer, the buffer's multiple) before the line,
  // and the bytes in front of the line are passed over in memory.
  std::uint64_t alignment = std::min<std::uint64_t>(PageAllocator<char>::pageSizeBytes,
                                                    buffer_.size());
  std::uint64_t pageStart = start.offset - start.offset % alignment;
  if (recordIfFailed(system_.seek(handle_, pageStart))) return;
  offset_ = pageStart;
  position_ = end_ = textEnd_ = 0;
  std::size_t before = static_cast<std::size_t>(start.offset - pageStart);
  if (before == 0 && !start.lfMayFollow) return;
  for (;;) {
    if (!refill()) return;
    if (before < end_) break;
    before -= end_;
  }
  enterAt(start, before);
}

// Reading goes on from `start`, which lies `position` bytes into the buffer.
void LineReader::enterAt(const LineStart& start, std::size_t position) {
  position_ = std::min(position, textEnd_);
  if (start.lfMayFollow && position_ < textEnd_ && buffer_[position_] == '\n') ++position_;
}

void LineReader::close() {
  if (state_ != State::open) {
    setPendingFailure(notOpenFailure);
    return;
  }
  release();
}

void LineReader::release() {
  state_ = State::closed;
  recordIfFailed(system_.close(handle_));
  handle_ = -1;
}

}  // namespace lopline
