#pragma once

#include <string>

namespace lopline::testing {

// `count` lines of about 100 bytes, every fifth ended by a lone CR and every seventh holding LFs:
// 3000 of them span several 128 KiB blocks.
inline std::string manyLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += "line " + std::to_string(i) + std::string(90, i % 7 == 0 ? '\n' : 'x');
    text += i % 5 == 0 ? "\r" : "\r\n";
  }
  return text;
}

}  // namespace lopline::testing
