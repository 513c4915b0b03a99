#pragma once

#include <cstdint>
#include <string>

namespace lopline {

// What the user asked for on the command line. Built with designated initializers, so that its
// two strings cannot change places unseen.
struct CutRequest {
  std::string fileName;       // as typed: names the file and appears in the messages
  std::int64_t keepLines = 0;  // at least 1
  std::int16_t mode = 0;       // 1 keeps the first lines, anything else the last
  std::string keepLinesText;  // the line count as typed, for the result line

  bool headMode() const { return mode == 1; }
};

}  // namespace lopline
