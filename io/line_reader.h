#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/count_plan.h"
#include "io/line_writer.h"
#include "sys/system_calls.h"
#include "text/line_count.h"
#include "text/line_starts.h"
#include "text/page_buffer.h"

namespace lopline {

// The block size of the streams that the file being cut is read and written through: a system
// call per 128 bytes would make a gigabyte cost seconds.
inline constexpr std::size_t fileBlockSize = 128 * 1024;

// The block for a stream of a file of `size` bytes: at most `capacity`, and no larger than the
// pages the file fills (one for an empty file), so that a small file costs no large buffers.
std::size_t blockFor(std::uint64_t size, std::size_t capacity = fileBlockSize);

// A named regular file read a block at a time through a buffer of its own: counted, skipped and
// copied by lines. The file is looked up in a directory, through that directory's descriptor,
// and read up to the size it had when opened, in blocks of at most the capacity and no larger
// than the file (blockFor). A file that one read brought in whole is read again from the buffer.
class LineReader {
 public:
  LineReader(SystemCalls& system, std::size_t capacity);
  // Releases the handle.
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Takes the name whole, to be looked up in `directory`; the stream becomes closed. Only for a
  // stream that is not open.
  void bindName(std::string_view name, int directory = currentDirectory);
  // Which file the stream opened last: it stays known after the stream is closed.
  const FileStatus& identity() const { return identity_; }
  // The descriptor of the open file, for the rules about it that the stream does not know.
  int handle() const { return handle_; }

  // Opens the bound file from its first byte, closing the stream first if it is open. Anything
  // but a regular file is refused: a pipe or a device could hold the run for ever.
  void openForReading();
  // Goes back to the first byte of the file, through the same descriptor.
  void rewind() { enterLineAt(0); }
  // Goes on reading at `offset`, where a line starts that no LF of the line before follows
  // (passed() after lines were taken or copied), through the same descriptor.
  void enterLineAt(std::uint64_t offset);
  // Bytes of the file that reading has passed.
  std::uint64_t passed() const { return offset_ + position_; }
  // Whether the buffer holds the whole file, read by one read from its first byte.
  bool holdsWholeFile() const { return offset_ == 0 && end_ == identity_.size; }
  // The line ends that the buffer holds from where reading stands, in how many bytes of text:
  // what the lines ahead are like, known with nothing read.
  struct Sample {
    std::uint64_t bytes = 0;
    std::uint64_t lineEnds = 0;
  };
  Sample sampleAhead() const;
  // The file has just been renamed by the run: the time of its last change that the rename set
  // is the one it is to keep.
  void noteMoved();
  // Sets the failure when the file is no longer of the size and times it had (the change time
  // as noteMoved saw it): another program has written to it.
  void checkUnchanged();

  // Takes `plan` (planCount's for the file just opened) for the count from the first byte, and
  // has the buffers of its threads now: the count that comes after the file has moved then needs
  // nothing it could fail to get. A count not prepared so runs on the calling thread alone.
  void prepareCount(const CountPlan& plan);
  const CountPlan& countPlan() const { return plan_; }
  // Has the count note line starts in `starts`, so that skipLines can go straight to the first
  // of the last lines that `starts` is for. A count from the first byte notes them afresh.
  void noteLineStarts(LineStarts& starts);
  // Counts the lines from here to the end of the text, stopping once at least `limit` lines are
  // seen when `limit` is above 0.
  std::int64_t countLines(std::int64_t limit = 0);
  // After a count from the first byte that went on to the end of the text, with the stream
  // back at the first byte: whether the file is Unix text, an LF in it and no CR at all. The
  // count saw every CR of the text, so only what follows a 0x1A is read for one, and then the
  // file up to its first LF, through the stream's own buffer (no read where it holds the file
  // whole). A read that fails or a break tells no; nothing here sets a failure.
  bool isUnixText();
  // Moves past `count` lines from the first one, entering the file at the last line start that
  // the count noted before them and reading only the rest. Every line must be there: at the end
  // of the text the file has changed since its lines were counted, and that is a failure.
  void skipLines(std::int64_t count);

  // Hands the text of the current line to `sink` piece by piece, then moves past its CR and an
  // LF right after it. Returns whether there was a line: at the end of the text (a 0x1A next, or
  // the physical end) nothing is consumed and nothing fails.
  template <typename Sink>
  bool takeLine(Sink&& sink);
  // Moves past the current line, keeping nothing. The line must be there, as for skipLines.
  void skipLine();
  // Copies at least one line and at most `count` (at least 1) to `target` with the line end CR
  // LF, and moves past them: the lines that end in CR LF go as they are, a lone CR gets its LF.
  // Many at once where they lie whole in the buffer, the line that refills this buffer or
  // writes out the target's alone, so that a failure comes after the same lines as when each
  // line is copied by itself. Returns the lines copied; the lines must be there.
  std::int64_t copyLinesTo(LineWriter& target, std::int64_t count);
  // What reading stands before: a line, the 0x1A that ends the text, or the physical end, as
  // also where the stream cannot be read (with the failure set). Consumes nothing.
  enum class Next { line, endMark, physicalEnd };
  Next next();
  // Whether reading stands at the 0x1A that ends the text.
  bool atEndMark() { return next() == Next::endMark; }
  // Copies every byte from here to the end of the file, 0x1A and all, to `target` unchanged.
  void copyRestTo(LineWriter& target);

  // Releases the handle; the stream becomes closed.
  void close();

 private:
  enum class State { unbound, closed, open };
  enum class Search { found, absent, unknown };

  // Whether a read may go ahead; sets the failure when the stream is not open.
  bool readable();
  bool refill();
  template <typename Sink>
  bool takeLineText(Sink&& sink);
  // Whether the file holds `byte` from `from` on (isUnixText).
  Search find(char byte, std::uint64_t from);
  std::int64_t copyRunTo(LineWriter& target, std::int64_t count);
  void copyLineTo(LineWriter& target);
  void seekTo(const LineStart& start);
  void enterAt(const LineStart& start, std::size_t position);
  void noteMissingLine();
  void release();

  SystemCalls& system_;
  std::size_t capacity_;
  std::string name_;
  int directory_ = currentDirectory;
  FileStatus identity_;
  CountPlan plan_;                       // for the count from the first byte
  std::vector<PageBuffer> partBuffers_;  // one per part of a count on several threads
  LineStarts* starts_ = nullptr;         // where the count notes line starts
  CountedText counted_;                  // what the last count from the first byte found
  State state_ = State::unbound;
  int handle_ = -1;
  PageBuffer buffer_;
  std::size_t position_ = 0;  // the next unread byte
  std::size_t end_ = 0;       // the bytes in the buffer
  std::size_t textEnd_ = 0;   // the first 0x1A in the buffer, or end_
  std::uint64_t offset_ = 0;  // where the buffer's first byte lies in the file
};

template <typename Sink>
bool LineReader::takeLine(Sink&& sink) {
  return readable() && takeLineText(sink);
}

// takeLine on a readable stream.
template <typename Sink>
bool LineReader::takeLineText(Sink&& sink) {
  bool taken = false;
  for (;;) {
    if (position_ == end_ && !refill()) return taken;
    if (position_ == textEnd_) return taken;
    const char* from = buffer_.data() + position_;
    std::size_t span = textEnd_ - position_;
    const void* cr = std::memchr(from, '\r', span);
    std::size_t length = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - from) : span;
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

}  // namespace lopline
