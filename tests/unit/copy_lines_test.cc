// LineReader::copyLinesTo, the copy of many lines at once, against a copy of one line at a time:
// the same bytes in the target, the same system calls in the same order, and after a failed read
// or write the same lines done, at every small buffer size of source and target.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sys/failure.h"
#include "io/line_reader.h"
#include "tests/support/fake_system.h"
#include "tests/support/line_reader_access.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;

// Mostly CR LF lines, some lone CRs, LFs inside lines, now and then an end mark.
std::string randomText(std::mt19937& random, std::size_t size) {
  static const char pieces[] = {'a', 'b', '\r', '\n'};
  std::string text;
  while (text.size() < size) {
    unsigned pick = random() % 100;
    if (pick < 45) {
      text += "\r\n";
    } else if (pick < 55) {
      text += '\r';
    } else if (pick < 56) {
      text += '\x1A';
    } else {
      text += pieces[random() % 4];
    }
  }
  return text;
}

struct CopyOutcome {
  std::vector<std::string> log;
  std::vector<std::vector<std::string>> before;  // the target's bytes before each call
  std::int64_t linesDone = 0;                    // lines whose check passed
  std::int16_t failure = 0;
  std::string rest;  // what the source reads next

  bool operator==(const CopyOutcome&) const = default;
};

struct CopySetup {
  std::string text;
  std::size_t sourceCapacity;
  std::size_t targetCapacity;
  std::int64_t lines;
  Call failing;
  int nth;  // 0: nothing fails
};

CopyOutcome copyLines(const CopySetup& setup, bool inRuns) {
  clearPendingFailure();
  FakeSystem fake;
  fake.putFile("in", setup.text);
  fake.watched = {"out"};
  if (setup.nth > 0) fake.failCall(setup.failing, setup.nth, EIO);
  LineReader source(fake, setup.sourceCapacity);
  LineWriter target(fake, setup.targetCapacity);
  source.bindName("in");
  source.openForReading();
  target.bindName("out");
  target.createForWriting();
  CopyOutcome outcome;
  for (std::int64_t done = 0; done < setup.lines && pendingFailure() == 0;) {
    std::int64_t lines = source.copyLinesTo(target, inRuns ? setup.lines - done : 1);
    if (pendingFailure() == 0) done += lines;
    outcome.linesDone = done;
  }
  outcome.failure = pendingFailure();
  clearPendingFailure();
  target.close();
  std::string line;
  while (readLine(source, line)) outcome.rest += line + "|";
  clearPendingFailure();
  outcome.log = fake.log;
  outcome.before = fake.before;
  return outcome;
}

class CopyLinesTest : public ::testing::TestWithParam<int> {};

TEST_P(CopyLinesTest, RunsCopyAsOneLineAtATimeDoes) {
  const int trial = GetParam();
  std::mt19937 random(4242 + trial);
  const std::size_t capacities[] = {1, 2, 3, 8, 33, 128};
  {
    std::string text = randomText(random, 20 + random() % 300);
    for (std::size_t sourceCapacity : capacities) {
      for (std::size_t targetCapacity : capacities) {
        CopySetup setup{text, sourceCapacity, targetCapacity,
                        1 + static_cast<std::int64_t>(random() % 400), Call::read, 0};
        CopyOutcome single = copyLines(setup, false);
        // Fail each read and each write of the plain copy in turn, and then nothing.
        int reads = 0;
        int writes = 0;
        for (const std::string& call : single.log) {
          reads += call.rfind("read ", 0) == 0;
          writes += call.rfind("write ", 0) == 0;
        }
        std::vector<std::pair<Call, int>> faults = {{Call::read, 0}};
        if (reads > 0) faults.push_back({Call::read, 1 + static_cast<int>(random() % reads)});
        if (writes > 0) faults.push_back({Call::write, 1 + static_cast<int>(random() % writes)});
        for (auto [call, nth] : faults) {
          setup.failing = call;
          setup.nth = nth;
          ASSERT_EQ(copyLines(setup, true), copyLines(setup, false))
              << "buffers " << sourceCapacity << "/" << targetCapacity
              << ", " << setup.lines << " lines, " << FakeSystem::nameOf(call) << " #" << nth
              << " fails";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RandomTexts, CopyLinesTest, ::testing::Range(0, 16));

}  // namespace
}  // namespace lopline::testing
