// The count in parts on several threads against the count on one thread: the same lines, the
// same line starts and the same early stop on fuzzed files cut into parts at many offsets, a
// failed read or a break in any part, and when threads are not used at all.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sys/failure.h"
#include "io/count_plan.h"
#include "io/line_reader.h"
#include "text/line_starts.h"
#include "sys/user_break.h"
#include "tests/support/fake_system.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;

// Line ends of both kinds side by side, lone LFs, and now and then a 0x1A.
std::string randomText(std::mt19937& random, std::size_t size, bool marks) {
  // A CR is drawn three times in seven and an LF twice, so two neighbouring bytes form a CRLF with
  // a chance of 6 in 49, and even short texts offer pairs for a cut to split.
  static const char bytes[] = {'a', '\r', '\n', '\r', 'b', '\n', '\r'};
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += marks && random() % 61 == 0 ? '\x1A' : bytes[random() % sizeof bytes];
  }
  return text;
}

// What one run of count() gives, held apart from its reader so that two runs can be compared field
// by field. partReads tells how the run was made: a count on one thread makes no readAt calls.
struct Counted {
  std::int64_t lines = 0;
  std::vector<LineStart> starts;  // starts.before(k) for every k up to the lines and one more
  std::int16_t failure = 0;
  int partReads = 0;
};

// Runs one count from opening to result. The file must be open before planCount takes its handle
// and identity, and the plan must be set before countLines. The minimum sizes are so low that even
// a few bytes are cut into parts. A limit of 0 counts the whole file.
Counted count(FakeSystem& fake, std::size_t blockSize, int parts, std::int64_t limit,
              std::int64_t keepLines) {
  clearPendingFailure();
  fake.processors = parts;
  LineReader file(fake, blockSize);
  file.bindName("in");
  file.openForReading();
  file.prepareCount(planCount(fake, file.handle(), file.identity(),
                              {.minimumSize = 0, .minimumPartSize = 1, .maximumParts = parts}));
  LineStarts starts(keepLines);
  // Starts are noted for whole counts only. After a limited count the reader has noted nothing, so
  // the entries gathered below then come from an unfilled collection in both runs compared.
  if (limit == 0) file.noteLineStarts(starts);
  Counted counted;
  // One fake may serve many counts and its call numbers run on, so this count's reads are a
  // difference, taken after opening and planning.
  int readsBefore = fake.callCount(Call::readAt);
  counted.lines = file.countLines(limit);
  counted.failure = pendingFailure();
  counted.partReads = fake.callCount(Call::readAt) - readsBefore;
  for (std::int64_t k = 0; k <= counted.lines + 1; ++k) counted.starts.push_back(starts.before(k));
  clearPendingFailure();
  return counted;
}

// The sizes are compared before the loop indexes both vectors. A failed ASSERT leaves this
// function only, so the calling test goes on to its next comparison, and `where` has to name the
// case.
void expectSame(const Counted& parts, const Counted& one, const std::string& where) {
  ASSERT_EQ(parts.failure, one.failure) << where;
  ASSERT_EQ(parts.lines, one.lines) << where;
  ASSERT_EQ(parts.starts.size(), one.starts.size()) << where;
  for (std::size_t k = 0; k < one.starts.size(); ++k) {
    ASSERT_EQ(parts.starts[k].offset, one.starts[k].offset) << where << ", start " << k;
    ASSERT_EQ(parts.starts[k].linesBefore, one.starts[k].linesBefore) << where << ", start " << k;
    ASSERT_EQ(parts.starts[k].lfMayFollow, one.starts[k].lfMayFollow) << where << ", start " << k;
  }
}

class PartCountTest : public ::testing::TestWithParam<int> {};

TEST_P(PartCountTest, SameAsOneThreadOnFuzzedFiles) {
  std::mt19937 random(1000 + GetParam());
  for (int trial = 0; trial < 20; ++trial) {
    FakeSystem fake;
    std::string text = randomText(random, 1 + random() % 90, trial % 3 == 0);
    fake.putFile("in", text);
    std::size_t blockSize = 1 + random() % 7;
    std::int64_t keepLines = 1 + static_cast<std::int64_t>(random() % 5);
    Counted one = count(fake, blockSize, 1, 0, keepLines);
    ASSERT_EQ(one.partReads, 0);
    for (int parts : {2, 3, 4, 8}) {
      std::string where = "text \"" + text + "\", block " + std::to_string(blockSize) + ", " +
                          std::to_string(parts) + " parts";
      Counted inParts = count(fake, blockSize, parts, 0, keepLines);
      // A single byte cannot be cut in two, so a text of that size may be counted without part
      // reads.
      if (text.size() >= 2) {
        ASSERT_GT(inParts.partReads, 0) << where;
      }
      expectSame(inParts, one, where);
      // Head mode's early stop, at the first line, the last, beyond, and a few between.
      std::vector<std::int64_t> limits = {1, one.lines, one.lines + 1};
      for (int k = 0; k < 3; ++k) limits.push_back(1 + random() % (one.lines + 1));
      for (std::int64_t limit : limits) {
        expectSame(count(fake, blockSize, parts, limit, 1), count(fake, blockSize, 1, limit, 1),
                   where + ", limit " + std::to_string(limit));
      }
    }
  }
}

// The range gives 0 to 7, hence seeds 1000 to 1007 and 8 * 20 = 160 texts, the same on every run.
INSTANTIATE_TEST_SUITE_P(RandomFiles, PartCountTest, ::testing::Range(0, 8));

TEST(PartCountFailureTest, AFailedReadOrABreakInAnyPartFailsTheCount) {
  std::mt19937 random(77);
  FakeSystem clean;
  std::string text = randomText(random, 3000, false);
  clean.putFile("in", text);
  Counted whole = count(clean, 64, 6, 0, 10);
  ASSERT_EQ(whole.failure, 0);
  const std::int16_t readFailure = failureNumberOf(EIO);
  // The run without a fault tells how many part reads there are, and each of them is then made to
  // fail or break in turn. Every case has a fresh fake, since nth counts the calls of that fake
  // from its first.
  for (int nth = 1; nth <= whole.partReads; ++nth) {
    for (bool userBreak : {false, true}) {
      FakeSystem fake;
      fake.putFile("in", text);
      if (userBreak) {
        fake.breakAtCall(Call::readAt, nth);
      } else {
        fake.failCall(Call::readAt, nth, EIO);
      }
      Counted counted = count(fake, 64, 6, 0, 10);
      EXPECT_EQ(counted.failure, userBreak ? userBreakFailure : readFailure)
          << "read " << nth << (userBreak ? " breaks" : " fails");
      EXPECT_FALSE(takeUserBreak()) << "the break is taken by the count";
      // Every part stops: no more reads than a run without the fault.
      EXPECT_LE(counted.partReads, whole.partReads);
    }
  }
}

TEST(PartCountChoiceTest, OneThreadWhereThreadsWouldNotPay) {
  FakeSystem fake;
  // Each CR ends a line of its own, so the count is 4096 wherever the file is cut. The file is
  // also 4096 bytes long, so a minimum of 4096 is just met and one of 4097 just missed.
  fake.putFile("in", std::string(4096, '\r'));
  // The fake's files lie on device 0:1; what the kernel says of its queue, where it says it.
  const std::string device = "/sys/dev/block/0:1";
  const std::map<std::string, std::string> spinning = {{device + "/queue/rotational", "1\n"}};
  const std::map<std::string, std::string> solid = {{device + "/queue/rotational", "0\n"}};
  // A partition's directory in sysfs has no queue of its own; the queue belongs to the disk, one
  // directory up.
  const std::map<std::string, std::string> solidPartition = {
      {device + "/../queue/rotational", "0\n"}};
  struct Choice {
    const char* label;
    int processors;
    bool cached;
    std::map<std::string, std::string> systemFiles;
    PartCounting counting;
    bool inParts;
  };
  const PartCounting any = {.minimumSize = 0, .minimumPartSize = 1};
  // The first row meets both limits exactly, as four parts of 1024 bytes make 4096, and its
  // spinning disk does not matter because the pages are cached. Rows with `any` put no limit on
  // size, so the processors, the cache or the device decide them.
  const Choice choices[] = {
      {"large and cached", 4, true, spinning, {.minimumSize = 4096, .minimumPartSize = 1024}, true},
      {"one processor", 1, true, solid, any, false},
      {"not cached, a spinning disk", 4, false, spinning, any, false},
      {"not cached, a device the kernel tells nothing of", 4, false, {}, any, false},
      {"not cached, a device that does not seek", 4, false, solid, any, true},
      {"not cached, a partition of a disk that does not seek", 4, false, solidPartition, any,
       true},
      {"not cached, too small", 4, false, solid, {.minimumSize = 4097, .minimumPartSize = 1},
       false},
      {"below the size", 4, true, solid, {.minimumSize = 4097, .minimumPartSize = 1}, false},
      {"parts too small", 4, true, solid, {.minimumSize = 0, .minimumPartSize = 4097}, false},
  };
  for (const Choice& choice : choices) {
    clearPendingFailure();
    fake.processors = choice.processors;
    fake.pageCached = choice.cached;
    fake.systemFiles = choice.systemFiles;
    LineReader file(fake, 128);
    file.bindName("in");
    file.openForReading();
    file.prepareCount(planCount(fake, file.handle(), file.identity(), choice.counting));
    int reads = fake.callCount(Call::readAt);
    EXPECT_EQ(file.countLines(), 4096) << choice.label;
    EXPECT_EQ(fake.callCount(Call::readAt) > reads, choice.inParts) << choice.label;
    EXPECT_EQ(pendingFailure(), 0) << choice.label;
  }
}

}  // namespace
}  // namespace lopline::testing
