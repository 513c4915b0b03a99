#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lopline::testing {

// The line rules of lopline written as plainly as they are said, the one model every test and
// fuzzer checks LineFile against: the text ends at the first 0x1A; a line ends at a CR, which
// takes an LF right after it along; an LF alone is text; bytes after the last line end are a
// line. Lines are whole, not cut to what readLine delivers.
struct LineModel {
  std::vector<std::string> lines;
  std::string afterText;  // from the first 0x1A to the physical end, or empty

  explicit LineModel(std::string_view file) {
    std::size_t mark = file.find('\x1A');
    std::string_view text = file.substr(0, mark);
    if (mark != std::string_view::npos) afterText = file.substr(mark);
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t cr = text.find('\r', at);
      if (cr == std::string_view::npos) {
        lines.emplace_back(text.substr(at));
        break;
      }
      lines.emplace_back(text.substr(at, cr - at));
      at = cr + 1;
      if (at < text.size() && text[at] == '\n') ++at;
    }
  }

  // Lines `first` to `end` - 1 as a cut writes them: whole, each ended by CR LF.
  std::string copied(std::size_t first, std::size_t end) const {
    std::string text;
    for (std::size_t line = first; line < end; ++line) text += lines[line] + "\r\n";
    return text;
  }

  // The lines as a reader that keeps at most `limit` bytes of each delivers them.
  std::vector<std::string> linesCutTo(std::size_t limit) const {
    std::vector<std::string> cut = lines;
    for (std::string& line : cut) line.resize(std::min(line.size(), limit));
    return cut;
  }
};

}  // namespace lopline::testing
