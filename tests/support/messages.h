#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lopline::testing {

// The bytes lopline writes to standard output, piece by piece, for the unit tests, the
// end-to-end tests and the fuzzers alike: on a redirected output every status text, every
// backspace and every text written over them land in the file as written.

inline const std::string banner =
    "\r\nlopline v1.o: cut files in place.\r\n- ----------------------------- -\r\n";
inline const std::string failureLine = "\xFE Error #oo2: Can't access source file.\r\n";
inline const std::string lineCountLine = "\xFE Error #oo1: Cut down to how many lines?\r\n";

inline std::string backspaces(std::size_t count) { return std::string(count, '\b'); }

// A message assembled from pieces holds at most 255 bytes.
inline std::string assembled(const std::string& text) { return text.substr(0, 255); }

inline std::string usageLine(const std::string& programPath) {
  return assembled("\xFE Syntax: " + programPath + " <file> <lines> [mode]") + "\r\n";
}

// The "Analyzing" status before anything walks back over it.
inline std::string analyzing(const std::string& name) {
  return assembled("\xFE Analyzing " + name + "...");
}

// The "Analyzing" status and the walk back over it: one backspace more than it has characters.
inline std::string analyzed(const std::string& name) {
  return analyzing(name) + backspaces(name.size() + 16);
}

inline std::string headStatus(const std::string& name) {
  return assembled("\xFE Cutting down " + name);
}

inline std::string tailStatus(const std::string& name) {
  return assembled("\xFE Cutting down " + name + " (");
}

// One percentage shown inside the tail status and walked back at once.
inline std::string percentage(int value) {
  std::string text = std::to_string(value) + "%)";
  return text + backspaces(text.size());
}

inline std::string percentages(const std::vector<int>& values) {
  std::string shown;
  for (int value : values) shown += percentage(value);
  return shown;
}

// The whole output of a finished cut in head mode.
inline std::string headOutput(const std::string& name, const std::string& lines) {
  return banner + analyzed(name) + headStatus(name) + backspaces(name.size() + 16) +
         assembled("\xFE " + name + " cut down to " + lines + " lines") + "\r\n";
}

// The result line of a cut in tail mode that removed `removed` lines.
inline std::string tailResult(const std::string& name, const std::string& lines,
                              std::int64_t removed) {
  return assembled("\xFE " + name + " cut down to " + lines + " lines, " + std::to_string(removed) +
                   " line") +
         (removed > 1 ? "s" : "") + " removed\r\n";
}

// The whole output of a finished cut in tail mode that removed `removed` lines and showed
// `shown` on the way.
inline std::string tailOutput(const std::string& name, const std::string& lines,
                              std::int64_t removed, const std::vector<int>& shown) {
  return banner + analyzed(name) + tailStatus(name) + percentages(shown) +
         backspaces(name.size() + 18) + tailResult(name, lines, removed);
}

// The report of a run that ends on a failure it cannot show: its status as three digits.
inline std::string runtimeErrorReport(int status) {
  std::string digits = std::to_string(status);
  return "Runtime error " + std::string(3 - digits.size(), '0') + digits + " at 0000:0001.\r\n";
}

// The whole output of a run that found no more lines than asked for.
inline std::string notNecessaryOutput(const std::string& name) {
  return banner + analyzed(name) + "\xFE Lopline not necessary" + std::string(51, ' ') + "\r\n";
}

}  // namespace lopline::testing
