#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "io/line_reader.h"

namespace lopline::testing {

// Reads a LineReader's lines as text, through the reader's own way of taking a line: the tests
// see each line as lopline meets it, where the program itself only ever copies lines whole.

// The most that readLine delivers of one line.
inline constexpr std::size_t lineLimit = 255;

// True when no more text can be read: the physical end, or a 0x1A next. Consumes nothing.
inline bool atEnd(LineReader& reader) { return reader.next() != LineReader::Next::line; }

// Reads the rest of the current line, at most lineLimit bytes of it, and moves past its end;
// returns whether there was a line.
inline bool readLine(LineReader& reader, std::string& line) {
  line.clear();
  return reader.takeLine([&line](const char* bytes, std::size_t size) {
    line.append(bytes, std::min(size, lineLimit - line.size()));
  });
}

}  // namespace lopline::testing
