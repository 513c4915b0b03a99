#include <gtest/gtest.h>

#include "tests/end_to_end/program.h"

namespace lopline::testing {
namespace {

const std::string banner = "\r\nlopline v1.o: cut files in place.\r\n- ----------------------------- -\r\n";

TEST(Cut, KeepsTheLastLinesOfAFile) {
  ScratchDirectory directory;
  writeFile(directory / "log.txt", "one\r\ntwo\r\nthree\r\n");
  ProgramRun run = runLopline(directory.path(), {"log.txt", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(directory / "log.txt"), "two\r\nthree\r\n");
  EXPECT_EQ(readFile(directory / "$tmp$tmp.666"), "<none>");
  EXPECT_EQ(run.output.substr(0, banner.size()), banner);
}

}  // namespace
}  // namespace lopline::testing
