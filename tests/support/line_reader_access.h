#pragma once

#include <cstddef>
#include <string>

#include "sys/failure.h"
#include "io/line_reader.h"
#include "text/line_starts.h"

namespace lopline::testing {

// Reads a LineReader's lines as text, through the reader's own way of taking a line: the tests
// see each line as lopline meets it, where the program itself only ever copies lines whole.
struct LineReaderAccess {
  // The most that readLine delivers of one line.
  static constexpr std::size_t lineLimit = 255;

  // True when no more text can be read: the physical end, or a 0x1A next. Consumes nothing.
  static bool atEnd(LineReader& reader) {
    if (!reader.readable()) return true;
    if (reader.position_ == reader.end_ && !reader.refill()) return true;
    return reader.position_ == reader.textEnd_;
  }

  // Reads the rest of the current line, at most lineLimit bytes of it, and moves past its end.
  static void readLine(LineReader& reader, std::string& line) {
    line.clear();
    if (!reader.readable()) return;
    reader.takeLine([&line](const char* bytes, std::size_t size) {
      line.append(bytes, std::min(size, lineLimit - line.size()));
    });
  }

  // The line starts that the count noted.
  static const LineStarts& starts(const LineReader& reader) { return *reader.starts_; }
};

inline bool atEnd(LineReader& reader) { return LineReaderAccess::atEnd(reader); }

inline void readLine(LineReader& reader, std::string& line) {
  LineReaderAccess::readLine(reader, line);
}

}  // namespace lopline::testing
