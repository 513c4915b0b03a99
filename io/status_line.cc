#include "io/status_line.h"

#include "io/failure.h"

namespace lopline {

void StatusLine::showStatus(std::string_view text) {
  output_.write(text);
  checkIo();
}

void StatusLine::eraseStatus(int count) {
  for (int i = 0; i < count; ++i) {
    output_.write('\b');
    checkIo();
  }
}

void StatusLine::showLine(std::string_view text) {
  output_.writeLine(text);
  checkIo();
}

}  // namespace lopline
