// A whole run of lopline on any file cuts it exactly as the plain line model says: the first or
// the last lines with CR LF line ends, in tail mode followed by everything from the first 0x1A
// on; or leaves it untouched when it has no more lines than asked for, and when it is no
// regular file, which is refused.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/program_run.h"
#include "tests/support/fake_system.h"
#include "tests/support/line_model.h"

namespace {

using lopline::testing::FakeSystem;
using lopline::testing::LineModel;

std::string expectedCut(const LineModel& model, std::size_t keepLines, bool headMode) {
  std::size_t first = headMode ? 0 : model.lines.size() - keepLines;
  std::string cut = model.copied(first, first + keepLines);
  return headMode ? cut : cut + model.afterText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t keepLines = 1 + data[0] % 32;
  bool headMode = data[1] & 1;
  std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  FakeSystem system;
  system.putFile("f", bytes);
  // One run in four on something else than a regular file.
  bool regular = (data[1] & 6) != 6;
  system.files["f"]->regular = regular;
  std::vector<std::string> arguments{"f", std::to_string(keepLines)};
  if (headMode) arguments.push_back("1");
  int status = lopline::runProgram(arguments, system);
  if (!regular) {
    if (status != 1 || system.contents("f") != bytes || system.exists("$tmp$tmp.666")) {
      std::abort();
    }
    return 0;
  }
  if (status != 0) std::abort();
  LineModel model(bytes);
  std::string expected =
      model.lines.size() <= keepLines ? bytes : expectedCut(model, keepLines, headMode);
  if (system.contents("f") != expected) std::abort();
  if (system.exists("$tmp$tmp.666")) std::abort();
  return 0;
}
