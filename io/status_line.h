#pragma once

#include <string_view>

#include "io/line_file.h"

namespace lopline {

// One console line that shows what lopline is doing: a text written without a line end, walked
// back with backspaces and written over by the next one. Every write is checked at once, each
// backspace on its own, so on a console each reaches the screen as it is made.
class StatusLine {
 public:
  explicit StatusLine(LineFile& standardOutput) : output_(standardOutput) {}

  // Writes the text without a line end.
  void showStatus(std::string_view text);
  // Moves back `count` columns, one backspace (0x08) per write.
  void eraseStatus(int count);
  // Writes a whole line: the text, then CR LF.
  void showLine(std::string_view text);

 private:
  LineFile& output_;
};

}  // namespace lopline
