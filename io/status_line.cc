#include "io/status_line.h"

#include <cstring>
#include <string>

#include "sys/failure.h"

namespace lopline {
namespace {

// Every write here is to standard output: a failure of it is told as one of standard output.
void checkOutput() {
  noteStandardOutputFailure();
  checkIo();
}

}  // namespace

void StatusLine::showStatus(std::string_view text) {
  output_.write(text);
  checkOutput();
}

void StatusLine::eraseStatus(int count) {
  if (count <= 0) return;
  output_.write(std::string(static_cast<std::size_t>(count), '\b'));
  checkOutput();
}

void StatusLine::flashStatus(std::string_view text) {
  // The percentages are short: they are built without taking memory, thousands of times a second.
  constexpr std::size_t shortText = 32;
  if (text.size() > shortText) {
    std::string both(text);
    both.append(text.size(), '\b');
    output_.write(both);
  } else {
    char both[2 * shortText];
    std::memcpy(both, text.data(), text.size());
    std::memset(both + text.size(), '\b', text.size());
    output_.write(std::string_view(both, 2 * text.size()));
  }
  checkOutput();
}

void StatusLine::showLine(std::string_view text) {
  output_.writeLine(text);
  checkOutput();
}

}  // namespace lopline
