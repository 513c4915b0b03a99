#include "io/line_file.h"

#include <algorithm>
#include <cstring>

#include "io/failure.h"
#include "io/line_count.h"
#include "io/line_scan.h"
#include "io/parallel_count.h"

namespace lopline {
namespace {

constexpr char endOfText = 0x1A;
constexpr std::string_view lineEnd = "\r\n";

}  // namespace

LineFile::LineFile(SystemCalls& system, std::size_t capacity)
    : system_(system), buffer_(capacity) {}

LineFile::~LineFile() {
  if ((state_ == State::reading || state_ == State::writing) && !standardHandle_) {
    system_.close(handle_);
  }
}

void LineFile::bindName(std::string_view name, int directory) {
  name_ = name;
  directory_ = directory;
  standardHandle_ = false;
  state_ = State::closed;
  position_ = end_ = textEnd_ = 0;
}

void LineFile::bindStandardHandle() {
  bindName("");
  standardHandle_ = true;
}

bool LineFile::startOpening() {
  if (state_ == State::unbound) {
    setPendingFailure(unboundFailure);
    return false;
  }
  if (state_ != State::closed) close();
  position_ = end_ = textEnd_ = 0;
  countPrepared_ = false;
  offset_ = 0;
  return true;
}

void LineFile::openForReading() {
  if (!startOpening()) return;
  int handle = standardHandle_ ? 0 : system_.openForReading(directory_, name_);
  if (recordIfFailed(handle)) return;
  handle_ = handle;
  state_ = State::reading;
  if (standardHandle_ || !learnIdentity()) return;
  if (!identity_.regular) {
    setPendingFailure(notRegularFailure);
    release();
  }
}

void LineFile::rewind() {
  if (!readable()) return;
  if (recordIfFailed(system_.seek(handle_, 0))) return;
  offset_ = 0;
  position_ = end_ = textEnd_ = 0;
}

void LineFile::createForWriting() {
  if (!startOpening()) return;
  int handle = standardHandle_ ? 1 : system_.createExclusive(directory_, name_);
  if (recordIfFailed(handle)) return;
  handle_ = handle;
  state_ = State::writing;
  written_ = 0;
  // A file created here is a new regular file; only standard output can be a console.
  device_ = standardHandle_ && system_.isCharacterDevice(handle_) == 1;
  if (!standardHandle_) learnIdentity();
}

void LineFile::noteMoved() {
  FileStatus now;
  if (recordIfFailed(system_.fileStatus(handle_, now))) return;
  if (!now.unchangedSince(identity_)) {
    setPendingFailure(changedFailure);
    return;
  }
  identity_.changedSeconds = now.changedSeconds;
  identity_.changedNanoseconds = now.changedNanoseconds;
}

void LineFile::checkUnchanged() {
  FileStatus now;
  if (recordIfFailed(system_.fileStatus(handle_, now))) return;
  bool unchanged = state_ == State::reading
                       ? now.unchangedSince(identity_) && now.sameChangeTime(identity_)
                       : now.size == written_;
  if (!unchanged) setPendingFailure(changedFailure);
}

// Records which file the new handle holds; a stream that cannot tell is closed again, its
// failure pending.
bool LineFile::learnIdentity() {
  if (!recordIfFailed(system_.fileStatus(handle_, identity_))) return true;
  release();
  return false;
}

bool LineFile::readable() {
  if (pendingFailure() != 0) return false;
  if (state_ == State::reading) return true;
  setPendingFailure(notReadingFailure);
  return false;
}

bool LineFile::refill() {
  offset_ += end_;
  position_ = end_ = textEnd_ = 0;
  // A file is read up to the size it had when opened, and no further: bytes another program
  // adds meanwhile are not the run's to cut, and they stay with the former file.
  std::size_t wanted = buffer_.size();
  if (!standardHandle_) {
    if (offset_ >= identity_.size) return false;
    wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, identity_.size - offset_));
  }
  ssize_t got = system_.read(handle_, buffer_.data(), wanted);
  // A failed read goes on as the physical end, with its failure pending.
  if (recordIfFailed(got)) return false;
  // The file has been cut short since it was opened.
  if (got == 0 && !standardHandle_) setPendingFailure(changedFailure);
  end_ = static_cast<std::size_t>(got);
  const void* mark = std::memchr(buffer_.data(), endOfText, end_);
  textEnd_ = mark ? static_cast<const char*>(mark) - buffer_.data() : end_;
  return end_ > 0;
}

bool LineFile::atEnd() {
  if (!readable()) return true;
  if (position_ == end_ && !refill()) return true;
  return position_ == textEnd_;
}

// Hands the line's text to `sink` piece by piece, then moves past its CR and an LF right after
// it. Stops without consuming at a 0x1A, and at the physical end.
template <typename Sink>
bool LineFile::takeLine(Sink&& sink) {
  bool taken = false;
  for (;;) {
    if (position_ == end_ && !refill()) return taken;
    if (position_ == textEnd_) return taken;
    const char* from = buffer_.data() + position_;
    std::size_t span = textEnd_ - position_;
    const void* cr = std::memchr(from, '\r', span);
    std::size_t length = cr ? static_cast<const char*>(cr) - from : span;
    sink(from, length);
    position_ += length;
    taken = true;
    if (cr) break;
  }
  ++position_;
  if (position_ == end_ && !refill()) return true;
  if (position_ < textEnd_ && buffer_[position_] == '\n') ++position_;
  return true;
}

void LineFile::readLine(std::string& line) {
  line.clear();
  if (!readable()) return;
  takeLine([&line](const char* bytes, std::size_t size) {
    line.append(bytes, std::min(size, lineLimit - line.size()));
  });
}

void LineFile::skipLine() {
  if (!readable()) return;
  if (!takeLine([](const char*, std::size_t) {})) noteMissingLine();
}

void LineFile::copyLineTo(LineFile& target) {
  if (!readable()) return;
  bool taken = takeLine([&target](const char* bytes, std::size_t size) {
    target.write(std::string_view(bytes, size));
  });
  if (!taken) {
    noteMissingLine();
    return;
  }
  target.write(lineEnd);
}

// A line that was counted is not there: the file was cut short, or a 0x1A written into it,
// since. A failed read that ended the text early has its own failure pending already.
void LineFile::noteMissingLine() {
  if (pendingFailure() == 0) setPendingFailure(changedFailure);
}

std::int64_t LineFile::copyLinesTo(LineFile& target, std::int64_t count) {
  if (!readable() || !target.writable() || count <= 0 || position_ >= end_) return 0;
  const char* text = buffer_.data();
  // What the target takes without writing out: one byte less than fills its buffer.
  std::size_t room = target.buffer_.size() - target.position_ - 1;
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

bool LineFile::atEndMark() {
  if (!readable()) return false;
  if (position_ == end_ && !refill()) return false;
  return position_ == textEnd_;
}

void LineFile::copyRestTo(LineFile& target) {
  if (!readable()) return;
  while (position_ < end_ || refill()) {
    target.write(std::string_view(buffer_.data() + position_, end_ - position_));
    position_ = end_;
  }
}

void LineFile::prepareCount() {
  countPrepared_ = true;
  partBuffers_.clear();
  if (state_ != State::reading || standardHandle_ || !identity_.regular) return;
  int parts = partsWorthCounting(system_, handle_, identity_.size, partCounting_);
  if (parts > 1) partBuffers_ = reservePartBuffers(parts, buffer_.size());
}

std::int64_t LineFile::countLines(std::int64_t limit, LineStarts* starts) {
  if (!readable()) return 0;
  // From the first byte of a large cached file the count runs in parts on several threads. With
  // a limit, the first part's worth is read here alone: the few lines of head mode often all
  // lie in it, and then no thread is started.
  bool fromStart = position_ == 0 && end_ == 0 && offset_ == 0;
  if (fromStart && !countPrepared_) prepareCount();
  bool inParts = fromStart && !partBuffers_.empty();
  std::uint64_t alone = limit > 0 ? partCounting_.minimumPartSize : 0;
  LineCount count;
  for (;;) {
    std::uint64_t counted = offset_ + end_;
    if (inParts && position_ == end_ && counted >= alone && counted < identity_.size) {
      return countLinesInParts(system_, handle_, counted, identity_.size, partBuffers_, limit,
                               starts, count);
    }
    if (position_ == end_ && !refill()) break;
    LineStart start;
    if (count.add(buffer_.data() + position_, textEnd_ - position_, offset_ + position_, start) &&
        starts) {
      starts->add(start);
    }
    position_ = textEnd_;
    if (position_ < end_) break;  // the 0x1A that ends the text
    if (limit > 0 && count.lines() >= limit) break;
  }
  return count.lines();
}

void LineFile::seekTo(const LineStart& start) {
  if (!readable()) return;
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
  position_ = std::min(before, textEnd_);
  if (start.lfMayFollow && position_ < textEnd_ && buffer_[position_] == '\n') ++position_;
}

bool LineFile::writable() {
  if (pendingFailure() != 0) return false;
  if (state_ == State::writing) return true;
  setPendingFailure(notWritingFailure);
  return false;
}

void LineFile::write(std::string_view text) {
  if (!writable()) return;
  append(text.data(), text.size());
  endOfWrite();
}

void LineFile::write(char ch) { write(std::string_view(&ch, 1)); }

void LineFile::writeLine(std::string_view text) {
  if (!writable()) return;
  append(text.data(), text.size());
  if (pendingFailure() == 0) append(lineEnd.data(), lineEnd.size());
  endOfWrite();
}

void LineFile::append(const char* bytes, std::size_t size) {
  while (size > 0) {
    std::size_t room = buffer_.size() - position_;
    std::size_t taken = std::min(room, size);
    std::memcpy(buffer_.data() + position_, bytes, taken);
    position_ += taken;
    bytes += taken;
    size -= taken;
    if (position_ == buffer_.size()) {
      writeOutWholeLines();
      if (pendingFailure() != 0) return;
    }
  }
}

void LineFile::endOfWrite() {
  if (device_ && pendingFailure() == 0) writeOut();
}

// A full buffer of the file being written goes out up to the end of the last whole line in it,
// and the start of the next line waits for the rest: should the run end before that rest
// comes, the file never holds half a line. Only a line longer than the buffer goes out in parts.
// A line's text holds no CR, so the last CR in the buffer ends the last line, whole once its LF
// is there too.
void LineFile::writeOutWholeLines() {
  const char* text = buffer_.data();
  const void* lastCr = standardHandle_ ? nullptr : memrchr(text, '\r', position_);
  std::size_t cut = lastCr ? static_cast<const char*>(lastCr) - text + 2 : 0;
  if (cut > position_) {
    lastCr = memrchr(text, '\r', cut - 2);
    cut = lastCr ? static_cast<const char*>(lastCr) - text + 2 : 0;
  }
  if (cut == 0 || cut == position_) {
    writeOut();
    return;
  }
  std::size_t rest = position_ - cut;
  position_ = cut;
  writeOut();
  if (pendingFailure() != 0) return;
  std::memmove(buffer_.data(), text + cut, rest);
  position_ = rest;
}

void LineFile::writeOut() {
  if (position_ == 0) return;
  std::size_t waiting = position_;
  position_ = 0;  // the bytes are gone even when the write fails
  ssize_t written = system_.write(handle_, buffer_.data(), waiting);
  if (recordIfFailed(written)) return;
  written_ += static_cast<std::uint64_t>(written);
  if (!device_ && static_cast<std::size_t>(written) < waiting) {
    setPendingFailure(partialWriteFailure);
  }
}

void LineFile::flush() {
  if (state_ == State::reading) return;
  if (state_ != State::writing) {
    setPendingFailure(notOpenFailure);
    return;
  }
  writeOut();
}

void LineFile::sync() {
  if (state_ != State::writing) {
    setPendingFailure(notOpenFailure);
    return;
  }
  if (recordIfFailed(system_.sync(handle_))) return;
  // A new file's name lives in its directory: without it the synced bytes have no name.
  if (!standardHandle_) recordIfFailed(system_.syncDirectory(directory_));
}

void LineFile::close() {
  if (state_ != State::reading && state_ != State::writing) {
    setPendingFailure(notOpenFailure);
    return;
  }
  if (state_ == State::writing) writeOut();
  release();
}

void LineFile::release() {
  state_ = State::closed;
  if (!standardHandle_) recordIfFailed(system_.close(handle_));
  handle_ = -1;
}

}  // namespace lopline
