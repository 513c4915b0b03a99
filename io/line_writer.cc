#include "io/line_writer.h"

#include <algorithm>
#include <cstring>

#include "sys/failure.h"
#include "text/line_scan.h"

namespace lopline {
namespace {

constexpr std::string_view lineEnd = "\r\n";

}  // namespace

LineWriter::LineWriter(SystemCalls& system, std::size_t capacity)
    : system_(system), buffer_(capacity) {}

LineWriter::~LineWriter() {
  if (state_ == State::open && !standardHandle_) system_.close(handle_);
}

void LineWriter::bindName(std::string_view name, int directory) {
  name_ = name;
  directory_ = directory;
  standardHandle_ = false;
  state_ = State::closed;
  waiting_ = 0;
}

void LineWriter::bindStandardHandle() {
  bindName("");
  standardHandle_ = true;
}

void LineWriter::createForWriting() {
  if (state_ == State::unbound) {
    setPendingFailure(unboundFailure);
    return;
  }
  if (state_ == State::open) close();
  waiting_ = 0;
  int handle = standardHandle_ ? 1 : system_.createExclusive(directory_, name_);
  if (recordIfFailed(handle)) return;
  handle_ = handle;
  state_ = State::open;
  written_ = 0;
  writeFailed_ = false;
  // A file created here is a new regular file; only standard output can be a console.
  device_ = standardHandle_ && system_.isCharacterDevice(handle_) == 1;
}

void LineWriter::openOn(int handle, int directory) {
  directory_ = directory;
  standardHandle_ = false;
  device_ = false;
  handle_ = handle;
  state_ = State::open;
  waiting_ = 0;
  written_ = 0;
  writeFailed_ = false;
}

void LineWriter::checkUnchanged() {
  FileStatus now;
  if (recordIfFailed(system_.fileStatus(handle_, now))) return;
  if (now.size != written_) setPendingFailure(changedFailure);
}

bool LineWriter::writable() {
  if (pendingFailure() != 0) return false;
  if (state_ == State::open) return true;
  setPendingFailure(notWritingFailure);
  return false;
}

void LineWriter::write(std::string_view text) {
  if (!writable()) return;
  append(text.data(), text.size());
  endOfWrite();
}

void LineWriter::write(char ch) { write(std::string_view(&ch, 1)); }

void LineWriter::writeLine(std::string_view text) {
  if (!writable()) return;
  append(text.data(), text.size());
  if (pendingFailure() == 0) append(lineEnd.data(), lineEnd.size());
  endOfWrite();
}

void LineWriter::append(const char* bytes, std::size_t size) {
  while (size > 0) {
    std::size_t taken = std::min(buffer_.size() - waiting_, size);
    std::memcpy(buffer_.data() + waiting_, bytes, taken);
    waiting_ += taken;
    bytes += taken;
    size -= taken;
    if (waiting_ == buffer_.size()) {
      writeOutWholeLines();
      if (pendingFailure() != 0) return;
    }
  }
}

void LineWriter::endOfWrite() {
  if (device_ && pendingFailure() == 0) writeOut();
}

// A full buffer of the file being written goes out up to the end of the last whole line in it,
// and the start of the next line waits for the rest: should the run end before that rest
// comes, the file never holds half a line. Only a line longer than the buffer goes out in parts.
void LineWriter::writeOutWholeLines() {
  std::size_t cut = standardHandle_ ? 0 : wholeLinesLength(buffer_.data(), waiting_);
  if (cut == 0 || cut == waiting_) {
    writeOut();
    return;
  }
  std::size_t rest = waiting_ - cut;
  waiting_ = cut;
  writeOut();
  if (pendingFailure() != 0) return;
  std::memmove(buffer_.data(), buffer_.data() + cut, rest);
  waiting_ = rest;
}

void LineWriter::writeOut() {
  if (waiting_ == 0) return;
  std::size_t waiting = waiting_;
  waiting_ = 0;  // the bytes are gone even when the write fails
  ssize_t written = system_.write(handle_, buffer_.data(), waiting);
  if (recordIfFailed(written)) {
    writeFailed_ = true;
    return;
  }
  written_ += static_cast<std::uint64_t>(written);
  if (!device_ && static_cast<std::size_t>(written) < waiting) {
    setPendingFailure(partialWriteFailure);
    writeFailed_ = true;
  }
  // A break that came while the block went out stops the writing here.
  checkUserBreak();
}

void LineWriter::flush() {
  if (state_ != State::open) {
    setPendingFailure(notOpenFailure);
    return;
  }
  writeOut();
}

void LineWriter::sync() {
  if (state_ != State::open) {
    setPendingFailure(notOpenFailure);
    return;
  }
  if (recordIfFailed(system_.sync(handle_))) return;
  // A new file's name lives in its directory: without it the synced bytes have no name.
  if (!standardHandle_) recordIfFailed(system_.syncDirectory(directory_));
}

void LineWriter::close() {
  if (state_ != State::open) {
    setPendingFailure(notOpenFailure);
    return;
  }
  writeOut();
  release();
}

void LineWriter::release() {
  state_ = State::closed;
  if (!standardHandle_) recordIfFailed(system_.close(handle_));
  handle_ = -1;
}

}  // namespace lopline
