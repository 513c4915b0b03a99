// A file of more lines than a signed 32-bit count holds: 2^31 + 3 bare CRs, 2 GiB, made in
// a scratch directory and removed after.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/end_to_end/program.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

constexpr long long lineCount = (1LL << 31) + 3;

void writeCarriageReturns(const std::filesystem::path& path, long long count) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::vector<char> block(1 << 20, '\r');
  for (long long left = count; left > 0;) {
    std::size_t size = static_cast<std::size_t>(std::min<long long>(left, block.size()));
    ASSERT_EQ(std::fwrite(block.data(), 1, size, file), size);
    left -= static_cast<long long>(size);
  }
  ASSERT_EQ(std::fclose(file), 0);
}

TEST(LineCountPast32Bits, ATailCutCountsAndRemovesEveryLine) {
  ScratchDirectory directory;
  // The file, 2 GiB, and half a GiB to spare for the disk's other users.
  constexpr std::uintmax_t needed = (1ULL << 31) + (512ULL << 20);
  if (std::filesystem::space(directory.path()).available < needed) {
    GTEST_SKIP() << "needs 2.5 GiB free in " << directory.path();
  }
  writeCarriageReturns(directory / "big", lineCount);
  ProgramRun run = runLopline(directory.path(), {"big", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(directory / "big"), "\r\n\r\n");
  EXPECT_EQ(readFile(directory / "$tmp$tmp.666"), "<none>");
  const std::string result = tailResult("big", "2", lineCount - 2);
  ASSERT_GE(run.output.size(), result.size());
  EXPECT_EQ(run.output.substr(run.output.size() - result.size()), result);
}

}  // namespace
}  // namespace lopline::testing
