#pragma once

#include <string_view>

#include "io/line_writer.h"

namespace lopline {

// One console line that shows what lopline is doing: a text written without a line end, walked
// back with backspaces and written over by the next one. Every write is checked at once, so on a
// console each reaches the screen as it is made; a walk-back, and a text shown and walked back
// at once, are one write each, as a console takes many small writes slowly.
class StatusLine {
 public:
  explicit StatusLine(LineWriter& standardOutput) : output_(standardOutput) {}

  // Writes the text without a line end.
  void showStatus(std::string_view text);
  // Moves back `count` columns: `count` backspaces (0x08) in one write.
  void eraseStatus(int count);
  // Writes the text and as many backspaces, in one write: the text shows and the next one will
  // be written over it.
  void flashStatus(std::string_view text);
  // Writes a whole line: the text, then CR LF.
  void showLine(std::string_view text);

 private:
  LineWriter& output_;
};

}  // namespace lopline
