// The tool's own failure numbers never stand for a system error: the exit status after a failed
// message, and the report, tell one from the other.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "sys/failure.h"

namespace lopline {
namespace {

TEST(FailureNumbers, NoErrnoMapsToOneOfTheToolsOwnNumbers) {
  const std::set<std::int16_t> own = {
      partialWriteFailure, unboundFailure,  notOpenFailure, notReadingFailure,
      notWritingFailure,   notRegularFailure, replacedFailure, writtenElsewhereFailure,
      changedFailure,      unsafePathFailure, ownerFailure,    lockWaitFailure,
      keptFailure};
  for (int error = 1; error <= 4095; ++error) {
    std::int16_t number = failureNumberOf(error);
    EXPECT_NE(number, 0) << "errno " << error;
    EXPECT_EQ(own.count(number), 0u) << "errno " << error << " maps to " << number;
  }
}

// The numbers that scripts may have met as exit statuses stay what they were.
TEST(FailureNumbers, TheSystemsErrorsKeepTheirNumbers) {
  const std::pair<int, int> kept[] = {{ENOENT, 2}, {EACCES, 5}, {ENOSPC, 39}, {EPIPE, 109},
                                      {EIO, 162},  {EROFS, 150}, {EINTR, 255}};
  for (auto [error, number] : kept) EXPECT_EQ(failureNumberOf(error), number) << error;
}

}  // namespace
}  // namespace lopline
