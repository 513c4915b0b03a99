// The thread that keeps the kernel reading ahead of a count on one reader: how far ahead it
// asks, how often it is woken, where it stops, and on which devices it is started at all.

#include "io/read_ahead.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "io/count_plan.h"
#include "io/line_reader.h"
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
  static_assert(ReadAhead::largestWindow == 8 * mib && ReadAhead::lead == 64 * mib);
  FakeSystem fake;
  fake.putFile("in", "x");
  int fd = fake.openForReading(currentDirectory, "in");
  std::promise<void> ninth, tenth;
  std::future<void> atNinth = atAdvice(fake, 9, ninth);
  std::future<void> atTenth = atAdvice(fake, 10, tenth);
  {
    ReadAhead ahead(fake, fd, 0, 1024 * mib, 8 * mib);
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
  EXPECT_EQ(fake.callCount(Call::dropFromCache), 0);  // the reader said nothing of it
}

// From where the count hands over, up to the size seen at the open, the last window cut there.
TEST(ReadAheadTest, AsksFromTheStartGivenUpToTheSize) {
  FakeSystem fake;
  fake.putFile("in", "x");
  int fd = fake.openForReading(currentDirectory, "in");
  std::promise<void> second;
  std::future<void> atSecond = atAdvice(fake, 2, second);
  {
    ReadAhead ahead(fake, fd, 4 * mib, 18 * mib, 8 * mib);
    ASSERT_TRUE(arrives(atSecond));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(adviceGiven(fake), (std::vector<std::string>{"4 8", "12 6"}));
}

// The pages before what the reader says it will not read again are let go, in whole pages, a
// largest window's worth at a time; nothing where the reader says nothing.
TEST(ReadAheadTest, LetsGoOfWhatTheReaderWillNotReadAgain) {
  FakeSystem fake;
  fake.putFile("in", "x");
  int fd = fake.openForReading(currentDirectory, "in");
  std::promise<void> first, second;
  fake.beforeCall(Call::dropFromCache, 1, [&first](FakeSystem&) { first.set_value(); });
  fake.beforeCall(Call::dropFromCache, 2, [&second](FakeSystem&) { second.set_value(); });
  std::future<void> atFirst = first.get_future();
  std::future<void> atSecond = second.get_future();
  {
    ReadAhead ahead(fake, fd, 0, 1024 * mib, 8 * mib);
    ahead.reached(4 * mib);
    ahead.reached(6 * mib, 0, 7 * mib);  // less than a largest window
    ahead.reached(8 * mib, 0, 20 * mib + 100);
    ASSERT_TRUE(arrives(atFirst));
    ahead.reached(12 * mib, 0, 2 * mib);  // what was let go stays so
    ahead.reached(12 * mib, 0, 24 * mib);
    ahead.reached(16 * mib, 0, 28 * mib);
    ASSERT_TRUE(arrives(atSecond));
  }
  std::vector<std::string> dropped;
  for (std::size_t i = 0; i < fake.calls.size(); ++i) {
    if (fake.calls[i] == Call::dropFromCache) dropped.push_back(fake.log[i]);
  }
  const std::string file = std::to_string(fd) + " ";
  EXPECT_EQ(dropped, (std::vector<std::string>{
                         "dropFromCache " + file + "0 " + std::to_string(20 * mib),
                         "dropFromCache " + file + std::to_string(20 * mib) + " " +
                             std::to_string(8 * mib)}));
}

// Nothing is asked for the end of the file where the kept lines will lie, as the bytes per line
// read so far tell, as the copy reads them again; where they would fill nearly all of it, most
// likely nothing is cut, and everything is asked for.
TEST(ReadAheadTest, AsksNothingWhereTheKeptLinesWillLie) {
  struct Row {
    const char* label;
    std::int64_t keptLines;  // of 128-byte lines, a MiB of them read
    std::vector<std::string> advice;
  };
  const std::int64_t lineBytes = 128;
  const std::int64_t oneMib = static_cast<std::int64_t>(mib);
  const Row rows[] = {
      {"the last 60 MiB kept: up to the 40th", 60 * oneMib / lineBytes,
       {"0 8", "8 8", "16 8", "24 8", "32 8"}},
      {"the last 58.5 MiB kept: up to the page before them", 117 * oneMib / 2 / lineBytes,
       {"0 8", "8 8", "16 8", "24 8", "32 8", "40 1"}},
      {"nearly all kept: to the end, within the lead", 95 * oneMib / lineBytes,
       {"0 8", "8 8", "16 8", "24 8", "32 8", "40 8", "48 8", "56 8", "64 8"}},
  };
  for (const Row& row : rows) {
    FakeSystem fake;
    fake.putFile("in", "x");
    int fd = fake.openForReading(currentDirectory, "in");
    {
      ReadAhead ahead(fake, fd, 0, 100 * mib, 8 * mib, row.keptLines);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(fake.callCount(Call::readAhead), 0) << row.label << ": before a line is read";
      std::promise<void> last;
      std::future<void> atLast = atAdvice(fake, static_cast<int>(row.advice.size()), last);
      ahead.reached(mib, oneMib / lineBytes);
      ASSERT_TRUE(arrives(atLast)) << row.label;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::string> given = adviceGiven(fake);
    // The last window is cut where the kept lines begin, to the page: shown in whole MiB here.
    EXPECT_EQ(given, row.advice) << row.label;
  }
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
    ReadAhead ahead(fake, fd, 0, 1024 * mib, 8 * mib);
    ASSERT_TRUE(arrives(atFirst));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(fake.callCount(Call::readAhead), 1);
}

// A window smaller than the largest is asked for one after another up to the lead, with none
// beyond it, whichever part of the lead the reader has read. (That the thread is woken once the
// reader has read a largest window further, not at every block, is a matter of time: the bench
// counts its wakes.)
TEST(ReadAheadTest, SmallWindowsAreAskedUpToTheLead) {
  FakeSystem fake;
  fake.putFile("in", "x");
  int fd = fake.openForReading(currentDirectory, "in");
  const int first = 65;  // 0 to 64 MiB, 1 MiB each
  const int then = 73;   // up to 72 MiB once the reader is at 8 MiB
  std::promise<void> lastOfFirst, firstBeyond, lastOfThen;
  std::future<void> atLastOfFirst = atAdvice(fake, first, lastOfFirst);
  std::future<void> atFirstBeyond = atAdvice(fake, first + 1, firstBeyond);
  std::future<void> atLastOfThen = atAdvice(fake, then, lastOfThen);
  {
    ReadAhead ahead(fake, fd, 0, 1024 * mib, mib);
    ASSERT_TRUE(arrives(atLastOfFirst));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(atFirstBeyond.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    for (std::uint64_t at = 128 << 10; at <= 8 * mib; at += 128 << 10) ahead.reached(at);
    ASSERT_TRUE(arrives(atLastOfThen));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<std::string> given = adviceGiven(fake);
  ASSERT_EQ(given.size(), static_cast<std::size_t>(then));
  for (int k = 0; k < then; ++k) EXPECT_EQ(given[k], std::to_string(k) + " 1");
}

// Whether a count on one reader is read ahead, and in which windows, from what the kernel says
// of the device: its queue (the disk's for a partition) and its backing device. Only a large
// file that is not cached, on a device that seeks or that the kernel says nothing of, with
// processors for a second thread, gets one, and only where the kernel's own read-ahead window is
// smaller than the thread's largest.
TEST(ReadAheadTest, ReadAheadWhereTheKernelsOwnWindowIsSmall) {
  struct Device {
    dev_t number;
    std::map<std::string, std::string> systemFiles;
  };
  const auto disk = [](const char* number, const char* rotational, const char* readAheadKb,
                       const char* largestKb) {
    const std::string queue = std::string("/sys/dev/block/") + number + "/queue/";
    return std::map<std::string, std::string>{
        {queue + "rotational", rotational},
        {queue + "max_sectors_kb", largestKb},
        {std::string("/sys/class/bdi/") + number + "/read_ahead_kb", readAheadKb}};
  };
  const Device spinning = {makedev(8, 0), disk("8:0", "1\n", "128\n", "1280\n")};
  const Device virtualDisk = {makedev(254, 0), disk("254:0", "1\n", "8192\n", "4096\n")};
  const Device solid = {makedev(259, 0), disk("259:0", "0\n", "128\n", "512\n")};
  const Device partition = {makedev(8, 1),
                            {{"/sys/dev/block/8:1/../queue/rotational", "1\n"},
                             {"/sys/dev/block/8:1/../queue/max_sectors_kb", "512\n"},
                             {"/sys/dev/block/8:1/../dev", "8:0\n"},
                             {"/sys/class/bdi/8:0/read_ahead_kb", "128\n"}}};
  // A network file system's backing device is named after its number; it has no queue.
  const Device network = {makedev(0, 52), {{"/sys/class/bdi/0:52/read_ahead_kb", "130\n"}}};
  // btrfs, overlayfs: no backing device under the file system's number, no queue.
  const Device unknown = {makedev(0, 40), {}};
  struct Row {
    const char* label;
    Device device;
    int processors;
    bool cached;
    std::uint64_t size;
    CountPlan plan;
  };
  const std::uint64_t kib = 1024;
  const Row rows[] = {
      {"a spinning disk reading ahead 128 KiB: windows of its largest request", spinning, 4,
       false, 64 * mib, {1, 1280 * kib}},
      {"a disk that reads ahead 8 MiB itself", virtualDisk, 4, false, 64 * mib, {1, 0}},
      {"a partition: its disk's window and largest request", partition, 4, false, 64 * mib,
       {1, 512 * kib}},
      {"a network file system: its window, in whole pages", network, 4, false, 64 * mib,
       {1, 128 * kib}},
      {"btrfs, overlayfs: the kernel's own read-ahead alone", unknown, 4, false, 64 * mib,
       {1, 0}},
      {"a device that does not seek: in parts", solid, 4, false, 64 * mib, {4, 0}},
      {"cached", spinning, 4, true, 64 * mib, {4, 0}},
      {"one processor", spinning, 1, false, 64 * mib, {1, 0}},
      {"small", spinning, 4, false, 1 * mib, {1, 0}},
  };
  for (const Row& row : rows) {
    FakeSystem fake;
    fake.processors = row.processors;
    fake.pageCached = row.cached;
    fake.systemFiles = row.device.systemFiles;
    fake.putFile("in", "x");
    int fd = fake.openForReading(currentDirectory, "in");
    FileStatus file;
    ASSERT_EQ(fake.fileStatus(fd, file), 0);
    file.size = row.size;
    file.device = row.device.number;
    CountPlan plan = planCount(fake, fd, file, {});
    EXPECT_EQ(plan.parts, row.plan.parts) << row.label;
    EXPECT_EQ(plan.readAheadWindow, row.plan.readAheadWindow) << row.label;
    // Whether it found the file out of the page cache: only a file it probed.
    EXPECT_EQ(plan.cached, row.cached || row.size < 16 * mib || row.processors == 1) << row.label;
  }
}

// The window follows what the kernel reads of one piece of advice, whatever the numbers.
TEST(ReadAheadTest, TheWindowIsWhatOneAdviceReadsWhole) {
  struct Row {
    const char* readAheadKb;
    const char* largestKb;  // nullptr: no queue
    std::uint64_t window;
  };
  const std::uint64_t kib = 1024;
  const Row rows[] = {
      {"128\n", "1280\n", 1280 * kib},  // the larger of the two
      {"4096\n", "1280\n", 4096 * kib},
      {"0\n", "1280\n", 1280 * kib},         // read-ahead turned off: the thread's most useful
      {"128\n", "16384\n", 8 * mib},         // never more than the largest window
      {"8192\n", "1280\n", 0},              // the kernel's own is as large
      {"0\n", nullptr, 0},                   // nothing that one advice would read
      {"many\n", "1280\n", 0},              // not a number: not known
      {"128", "1280\n", 0},                  // no line end: not the kernel's
  };
  for (const Row& row : rows) {
    FakeSystem fake;
    fake.systemFiles["/sys/class/bdi/8:0/read_ahead_kb"] = row.readAheadKb;
    if (row.largestKb) fake.systemFiles["/sys/dev/block/8:0/queue/max_sectors_kb"] = row.largestKb;
    EXPECT_EQ(readAheadWindow(fake, makedev(8, 0)), row.window)
        << row.readAheadKb << " " << (row.largestKb ? row.largestKb : "-");
  }
}

// A count to the end of a cold file is read ahead from its first byte where that pays; on a
// device that reads ahead 8 MiB itself, it is not; nor is a head count, whose every page the
// copy reads again.
TEST(ReadAheadTest, OnlyACountToTheEndIsReadAhead) {
  struct Row {
    const char* label;
    const char* readAheadKb;
    std::int64_t limit;
    bool readAhead;
  };
  const Row rows[] = {{"to the end, window 128 KiB", "128\n", 0, true},
                      {"to the end, window 8 MiB", "8192\n", 0, false},
                      {"head, window 128 KiB", "128\n", 25001, false}};
  std::string text;
  for (int k = 0; k < 30000; ++k) text += std::string(98, 'x') + "\r\n";  // about 3 MiB
  for (const Row& row : rows) {
    FakeSystem fake;
    fake.processors = 4;
    fake.pageCached = false;
    // The fake's files lie on device 0:1.
    fake.systemFiles = {{"/sys/dev/block/0:1/queue/rotational", "1\n"},
                        {"/sys/dev/block/0:1/queue/max_sectors_kb", "256\n"},
                        {"/sys/class/bdi/0:1/read_ahead_kb", row.readAheadKb}};
    fake.putFile("in", text);
    if (row.readAhead) fake.readsAwaitAdviceFrom = 2 * mib;
    LineReader file(fake, 64 * 1024);
    file.bindName("in");
    file.openForReading();
    file.prepareCount(
        planCount(fake, file.handle(), file.identity(), {.minimumSize = 0, .minimumPartSize = mib}));
    EXPECT_GE(file.countLines(row.limit), 25001) << row.label;  // whole blocks counted
    file.close();
    std::vector<std::string> given;
    for (std::size_t i = 0; i < fake.calls.size(); ++i) {
      if (fake.calls[i] == Call::readAhead) given.push_back(fake.log[i]);
    }
    if (!row.readAhead) {
      EXPECT_TRUE(given.empty()) << row.label;
      continue;
    }
    ASSERT_FALSE(given.empty()) << row.label;
    // From the first byte, 256 KiB at a time.
    EXPECT_EQ(given.front().substr(given.front().find(' ', 10)), " 0 262144") << given.front();
  }
}

}  // namespace
}  // namespace lopline::testing
