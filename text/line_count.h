#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "text/line_starts.h"

namespace lopline {

// The counting pass between two blocks of the file: a line ends at every CR, an LF right after a
// CR belongs to it even across blocks, and text after the last line end is a line of its own.
struct LineCount {
  std::int64_t lineEnds = 0;
  bool lineOpen = false;  // text of a line whose end is not seen yet
  bool afterCr = false;   // the last byte seen was a CR, so an LF next still ends its line

  // Takes the next block's text (up to its first 0x1A), which lies at `offset` in the file.
  // Returns whether the block ends a line; `start` is then the line start after its last end.
  bool add(const char* text, std::size_t size, std::uint64_t offset, LineStart& start);
  std::int64_t lines() const { return lineEnds + lineOpen; }
};

// What a count of a file found: its lines, whether a CR ended any of them, and where the text
// ends (at its first 0x1A, or at the end of the file) where the count went on to that end, not
// stopped by its line limit or a failure. A file of one line whose text has no CR may be Unix
// text: only what follows the text is then left to read for a CR.
struct CountedText {
  std::int64_t lines = 0;
  bool carriageReturn = false;
  std::optional<std::uint64_t> textEnd;
};

}  // namespace lopline
