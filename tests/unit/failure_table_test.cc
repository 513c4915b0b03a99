#include <gtest/gtest.h>

#include "app/program_run.h"
#include "tests/support/fake_system.h"

namespace lopline::testing {
namespace {

TEST(FailureTable, Placeholder) {
  FakeSystem system;
  system.putFile("f", "a\r\nb\r\n");
  EXPECT_EQ(runProgram({"f", "1"}, system), 0);
  EXPECT_EQ(system.contents("f"), "b\r\n");
}

}  // namespace
}  // namespace lopline::testing
