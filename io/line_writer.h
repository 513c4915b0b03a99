#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/system_calls.h"
#include "text/page_buffer.h"

namespace lopline {

// The text streams of a run. Lines are DOS text: CR LF or a lone CR ends a line, the first 0x1A
// ends the text, an LF alone is an ordinary byte. Every written line ends in CR LF; no other
// byte is changed.
//
// An operation that fails sets the pending failure number and returns; while a failure is
// pending, reads and writes do nothing. Callers follow each operation with checkIo(). Neither
// stream releases its handle on destruction by writing out what waits: a run that ends on a
// failure leaves the bytes behind, as the system does with a process that ends.

class LineReader;

// A stream written piece by piece through a buffer of its own: a new file created under its
// name, or the process's standard output, which is used as found and never released. Output to
// a character device is handed to the system at the end of every write; anything else in whole
// buffers, which for a created file end with its last whole line.
class LineWriter {
 public:
  static constexpr std::size_t defaultCapacity = 128;

  explicit LineWriter(SystemCalls& system, std::size_t capacity = defaultCapacity);
  // Releases the handle without writing out what waits in the buffer.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Takes the name whole, to be made in `directory`; the stream becomes closed with an empty
  // buffer. Only for a stream that is not open.
  void bindName(std::string_view name, int directory = currentDirectory);
  // Binds the stream to the process's standard output.
  void bindStandardHandle();
  int handle() const { return handle_; }
  // Bytes the system took of what was written.
  std::uint64_t writtenBytes() const { return written_; }
  // Whether a write to the system failed or was taken only in part since the stream was
  // opened: the failure that is pending then is the stream's own.
  bool writeFailed() const { return writeFailed_; }

  // Creates the bound file, which must not exist yet, readable and writable by its owner alone,
  // closing the stream first if it is open; or opens standard output.
  void createForWriting();
  // Writes from now on to a new regular file that was made elsewhere, open as `handle`, whose
  // name lies in `directory`; the stream owns the handle from now on. Only for a stream that is
  // not open.
  void openOn(int handle, int directory);
  // Sets the failure when the created file does not hold exactly what was written: another
  // program has written to it or cut it short.
  void checkUnchanged();

  void write(std::string_view text);
  void write(char ch);
  void writeLine(std::string_view text);
  // Hands the waiting bytes to the system.
  void flush();
  // Forgets the bytes that wait in the buffer: they never reach the file.
  void dropWaiting() { waiting_ = 0; }
  // Asks the system to put the written file, and its name, on stable storage.
  void sync();
  // Flushes the stream and releases the handle; the stream becomes closed.
  void close();

 private:
  friend class LineReader;  // copies lines into the buffer without a call per line

  enum class State { unbound, closed, open };

  // Whether a write may go ahead; sets the failure when the stream is not open.
  bool writable();
  // Bytes the buffer takes before it must be written out.
  std::size_t room() const { return buffer_.size() - waiting_ - 1; }
  void append(const char* bytes, std::size_t size);
  void endOfWrite();
  void writeOutWholeLines();
  void writeOut();
  void release();

  SystemCalls& system_;
  std::string name_;
  int directory_ = currentDirectory;
  bool standardHandle_ = false;
  State state_ = State::unbound;
  bool device_ = false;
  int handle_ = -1;
  PageBuffer buffer_;
  std::size_t waiting_ = 0;    // bytes in the buffer, not yet handed to the system
  std::uint64_t written_ = 0;  // bytes the system took
  bool writeFailed_ = false;
};

}  // namespace lopline
