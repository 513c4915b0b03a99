// The thread that keeps the kernel reading ahead of a count on one reader: how far ahead it
// asks, where it stops, and when it is started at all.

#include "io/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "io/parallel_count.h"
#include "tests/support/fake_system.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;
constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// Fulfilled by the fake, from the thread, just before the nth advice.
std::future<void> atAdvice(FakeSystem& fake, int nth, std::promise<void>& promise) {
  fake.beforeCall(Call::readAhead, nth, [&promise](FakeSystem&) { promise.set_value(); });
  return promise.get_future();
}

bool arrives(std::future<void>& advice) {
  return advice.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// The advice the fake was given, as "offset length" in MiB.
std::vector<std::string> adviceGiven(const FakeSystem& fake) {
  std::vector<std::string> given;
  for (std::size_t i = 0; i < fake.calls.size(); ++i) {
    if (fake.calls[i] != Call::readAhead) continue;
    std::string entry = fake.log[i].substr(fake.log[i].find(' ') + 1);
    std::uint64_t offset = std::stoull(entry.substr(entry.find(' ') + 1));
    std::uint64_t length = std::stoull(entry.substr(entry.rfind(' ') + 1));
    given.push_back(std::to_string(offset / mib) + " " + std::to_string(length / mib));
  }
  return given;
}

// Ahead of a reader at the start it asks for the lead's worth and one window, then waits;
// one window more for every window the reader reads.
TEST(ReadAheadTest, AsksNoFurtherThanTheLeadAheadOfTheReader) {
  static_assert(ReadAhead::window == 8 * mib && ReadAhead::lead == 64 * mib);
  FakeSystem fake;
  fake.putFile("in", "x");
  int fd = fake.openForReading(currentDirectory, "in");
  std::promise<void> ninth, tenth;
  std::future<void> atNinth = atAdvice(fake, 9, ninth);
  std::future<void> atTenth = atAdvice(fake, 10, tenth);
  {
    ReadAhead ahead(fake, fd, 0, 1024 * mib);
    ASSERT_TRUE(arrives(atNinth));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(atTenth.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ahead.reached(4 * mib);  // not yet a window further
    ahead.reached(8 * mib);
    ASSERT_TRUE(arrives(atTenth));
  }
  std::vector<std::string> expected;
  for (std::uint64_t at = 0; at <= 72; at += 8) expected.push_back(std::to_string(at) + " 8");
  EXPECT_EQ(adviceGiven(fake), expected);
}

// From where the count hands over, up to the size seen at the open, the last window cut there.
TEST(ReadAheadTest, AsksFromTheStartGivenUpToTheSize) {
  FakeSystem fake;
  fake.putFile("in", "x");
  int fd = fake.openForReading(currentDirectory, "in");
  std::promise<void> second;
  std::future<void> atSecond = atAdvice(fake, 2, second);
  {
    ReadAhead ahead(fake, fd, 4 * mib, 18 * mib);
    ASSERT_TRUE(arrives(atSecond));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(adviceGiven(fake), (std::vector<std::string>{"4 8", "12 6"}));
}

// Advice the kernel refuses is not asked again: the reader reads on without it.
TEST(ReadAheadTest, StopsAtRefusedAdvice) {
  FakeSystem fake;
  fake.putFile("in", "x");
  int fd = fake.openForReading(currentDirectory, "in");
  fake.failCall(Call::readAhead, 1, EINVAL);
  std::promise<void> first;
  std::future<void> atFirst = atAdvice(fake, 1, first);
  {
    ReadAhead ahead(fake, fd, 0, 1024 * mib);
    ASSERT_TRUE(arrives(atFirst));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(fake.callCount(Call::readAhead), 1);
}

// Only a count on one reader of a large file that is not cached, on a device that seeks (or
// that the kernel says nothing of), and with processors for a second thread, is read ahead.
TEST(ReadAheadTest, OnlyACountOnOneReaderOfAFileNotCachedIsReadAhead) {
  const std::string rotational = "/sys/dev/block/0:1/queue/rotational";
  struct Row {
    const char* label;
    int processors;
    bool cached;
    std::map<std::string, std::string> systemFiles;
    std::uint64_t size;
    CountPlan plan;
  };
  const Row rows[] = {
      {"a spinning disk", 4, false, {{rotational, "1\n"}}, 64 * mib, {1, true}},
      {"a device the kernel says nothing of", 4, false, {}, 64 * mib, {1, true}},
      {"a device that does not seek", 4, false, {{rotational, "0\n"}}, 64 * mib, {4, false}},
      {"cached", 4, true, {{rotational, "1\n"}}, 64 * mib, {4, false}},
      {"one processor", 1, false, {{rotational, "1\n"}}, 64 * mib, {1, false}},
      {"small", 4, false, {{rotational, "1\n"}}, 1 * mib, {1, false}},
  };
  for (const Row& row : rows) {
    FakeSystem fake;
    fake.processors = row.processors;
    fake.pageCached = row.cached;
    fake.systemFiles = row.systemFiles;
    fake.putFile("in", "x");
    int fd = fake.openForReading(currentDirectory, "in");
    FileStatus file;
    ASSERT_EQ(fake.fileStatus(fd, file), 0);
    file.size = row.size;
    CountPlan plan = planCount(fake, fd, file, {});
    EXPECT_EQ(plan.parts, row.plan.parts) << row.label;
    EXPECT_EQ(plan.readAhead, row.plan.readAhead) << row.label;
  }
}

}  // namespace
}  // namespace lopline::testing
