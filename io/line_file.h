#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_starts.h"
#include "io/page_buffer.h"
#include "io/parallel_count.h"
#include "io/system_calls.h"

namespace lopline {

// The block size of the streams that the file being cut is read and written through: a system
// call per 128 bytes would make a gigabyte cost seconds.
inline constexpr std::size_t fileBlockSize = 128 * 1024;

// A text stream bound to a name, read a line at a time or written piece by piece through a buffer
// of its own. Lines are DOS text: CR LF or a lone CR ends a line, the first 0x1A ends the text, an
// LF alone is an ordinary byte. Every written line ends in CR LF; no other byte is changed.
//
// An operation that fails sets the pending failure number and returns; while a failure is
// pending, reads and writes do nothing. Callers follow each operation with checkIo().
//
// A named file is looked up in a directory, through that directory's descriptor, and only a
// regular file is read. The standard handle stands for the process's standard input (reading)
// or output (writing), which is used as found and never released.
class LineFile {
 public:
  static constexpr std::size_t defaultCapacity = 128;
  // The most that readLine delivers of one line.
  static constexpr std::size_t lineLimit = 255;

  explicit LineFile(SystemCalls& system, std::size_t capacity = defaultCapacity);
  // Releases the handle without writing out what waits in the buffer, as the system does with a
  // process that ends.
  ~LineFile();
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  // Takes the name whole, to be looked up in `directory`; the stream becomes closed with an empty
  // buffer. Only for a stream that is not open.
  void bindName(std::string_view name, int directory = currentDirectory);
  // Binds the stream to the process's standard input or output.
  void bindStandardHandle();
  const std::string& boundName() const { return name_; }
  int directory() const { return directory_; }
  SystemCalls& system() const { return system_; }
  // The file has been renamed within its directory: the stream now goes by `name`.
  void renamed(std::string_view name) { name_ = name; }
  // Which file the stream opened or created last: it stays known after the stream is closed.
  const FileStatus& identity() const { return identity_; }
  // The descriptor of the open file, for the rules about it that the stream does not know.
  int handle() const { return handle_; }
  // Bytes the system took of what was written to the created file.
  std::uint64_t writtenBytes() const { return written_; }

  // Opens the bound file from its first byte, closing the stream first if it is open. Anything
  // but a regular file is refused: a pipe or a device could hold the run for ever.
  void openForReading();
  // Goes back to the first byte of the file open for reading, through the same descriptor.
  void rewind();
  // Creates the bound file, which must not exist yet, readable and writable by its owner alone,
  // closing the stream first if it is open. Output to a character device is handed to the
  // system at the end of every write; anything else in whole buffers, which for a created file
  // end with its last whole line.
  void createForWriting();

  // The file open for reading has just been renamed by the run: the time of its last change
  // that the rename set is the one it is to keep.
  void noteMoved();
  // Sets the failure when the file has changed behind the stream: a file open for reading no
  // longer of the size and times it had (the change time as noteMoved saw it), a file open for
  // writing not holding exactly what was written.
  void checkUnchanged();

  // True when no more text can be read: the physical end, or a 0x1A next. Consumes nothing.
  bool atEnd();
  // Reads the rest of the current line, at most lineLimit bytes of it, and moves past its end.
  void readLine(std::string& line);
  // Moves past the current line as readLine does, keeping nothing. The line must be there: at the
  // end of the text the file has changed since its lines were counted, and that is a failure.
  void skipLine();
  // Copies the current line, however long, to `target` with the line end CR LF, and moves past
  // it. The line must be there, as for skipLine.
  void copyLineTo(LineFile& target);
  // Copies up to `count` lines as copyLineTo does, but many at once: the lines that end in CR LF
  // go to `target` as they are, a lone CR gets its LF. Makes no system call: stops where the
  // buffer's text ends, before a line whose end lies beyond it, and before the line that would
  // fill `target`'s buffer, so that copyLineTo copies that one and a failure comes after the
  // same lines as one at a time. Returns the lines copied; 0 when the next line is such a one.
  std::int64_t copyLinesTo(LineFile& target, std::int64_t count);
  // Whether reading stands at the 0x1A that ends the text.
  bool atEndMark();
  // Copies every byte from here to the physical end to `target` unchanged.
  void copyRestTo(LineFile& target);

  // Counts the lines from here to the end of the text, stopping once at least `limit` lines are
  // seen when `limit` is above 0. Records line starts in `starts` when given.
  std::int64_t countLines(std::int64_t limit = 0, LineStarts* starts = nullptr);
  // When countLines shares the count of a large file out among threads.
  void setPartCounting(const PartCounting& counting) { partCounting_ = counting; }
  // Decides, for the file just opened, how many threads will count it, and has their buffers
  // now: the count that comes after the file has moved then needs nothing it could fail to get.
  // countLines makes the choice itself where it was not made before.
  void prepareCount();
  // Goes on reading from a start that countLines recorded.
  void seekTo(const LineStart& start);

  void write(std::string_view text);
  void write(char ch);
  void writeLine(std::string_view text);
  // Hands the waiting bytes of a writing stream to the system.
  void flush();
  // Asks the system to put the written file, and its name, on stable storage.
  void sync();
  // Flushes a writing stream and releases the handle; the stream becomes closed.
  void close();

 private:
  enum class State { unbound, closed, reading, writing };

  bool startOpening();
  // Whether a read or write may go ahead; sets the failure when the stream is not open for it.
  bool readable();
  bool writable();
  bool refill();
  // Whether there was a line to take.
  template <typename Sink>
  bool takeLine(Sink&& sink);
  void append(const char* bytes, std::size_t size);
  void endOfWrite();
  void writeOutWholeLines();
  void writeOut();
  void release();
  bool learnIdentity();
  void noteMissingLine();

  SystemCalls& system_;
  std::string name_;
  int directory_ = currentDirectory;
  bool standardHandle_ = false;
  FileStatus identity_;
  std::uint64_t written_ = 0;   // writing: bytes the system took
  PartCounting partCounting_;
  bool countPrepared_ = false;
  std::vector<PageBuffer> partBuffers_;  // one per part of a count on several threads
  State state_ = State::unbound;
  bool device_ = false;
  int handle_ = -1;
  PageBuffer buffer_;
  std::size_t position_ = 0;  // reading: next unread byte; writing: bytes waiting
  std::size_t end_ = 0;       // reading: valid bytes
  std::size_t textEnd_ = 0;   // reading: the first 0x1A in the buffer, or end_
  std::uint64_t offset_ = 0;  // reading: where the buffer's first byte lies in the file
};

}  // namespace lopline
