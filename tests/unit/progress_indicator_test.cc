// The sampled percentage of tail mode: the generator behind the draws, the rounding of the ratio,
// and the exact sequence of texts that whole runs show on standard output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/progress_indicator.h"
#include "sys/failure.h"
#include "io/line_writer.h"
#include "io/status_line.h"
#include "tests/support/fake_system.h"
#include "tests/support/progress_draw.h"

namespace lopline::testing {
namespace {

using Phase = ProgressIndicator::Phase;
using Call = FakeSystem::Call;

// ---------------------------------------------------------------------------------------------
// The generator.

TEST(DrawRandomTest, FirstStatesFromZero) {
  const std::uint32_t states[] = {1, 134775814, 3698175007u, 870078620, 1172187917, 2884733762u};
  std::uint32_t seed = 0;
  for (std::uint32_t state : states) {
    drawRandom(seed, 111);
    EXPECT_EQ(seed, state);
  }
}

TEST(DrawRandomTest, FirstTenDrawsOfEachRange) {
  const std::uint32_t skipDraws[] = {0, 3, 95, 22, 30, 74, 35, 17, 41, 47};
  const std::uint32_t copyDraws[] = {0, 3, 96, 22, 30, 75, 35, 18, 41, 47};
  std::uint32_t skipSeed = 0;
  std::uint32_t copySeed = 0;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(drawRandom(skipSeed, 111), skipDraws[i]) << "draw " << i + 1;
    EXPECT_EQ(drawRandom(copySeed, 112), copyDraws[i]) << "draw " << i + 1;
  }
  EXPECT_EQ(skipSeed, copySeed);  // the range plays no part in the state
}

// The draws, counted from 1, that give the hit value of a range from the start value 0.
std::vector<int> hitsOf(std::uint16_t range, std::uint32_t hit, int draws) {
  std::vector<int> hits;
  std::uint32_t seed = 0;
  for (int draw = 1; draw <= draws; ++draw) {
    if (drawRandom(seed, range) == hit) hits.push_back(draw);
  }
  return hits;
}

TEST(DrawRandomTest, DrawsThatHit) {
  EXPECT_EQ(hitsOf(111, 11, 990),
            (std::vector<int>{105, 169, 173, 320, 362, 580, 590, 708, 778, 940, 946}));
  EXPECT_EQ(hitsOf(112, 12, 200), (std::vector<int>{144, 147, 197}));
}

TEST(DrawRandomTest, CoversTheRangeAndNoMore) {
  const std::uint16_t ranges[] = {1, 2, 111, 112, 65535};
  for (std::uint16_t range : ranges) {
    std::uint32_t seed = 0;
    std::uint32_t largest = 0;
    for (int i = 0; i < 100000; ++i) largest = std::max(largest, drawRandom(seed, range));
    EXPECT_LT(largest, range) << "range " << range;
    if (range <= 112) {
      EXPECT_EQ(largest, range - 1u) << "range " << range;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The rounding.

struct PercentCase {
  std::int64_t n;
  std::int64_t totalLines;
  std::int32_t percent;
};

TEST(RoundedPercentTest, HalvesRoundAwayFromZero) {
  const PercentCase cases[] = {
      {1, 200, 1},      // 0.5
      {1, 8, 13},       // 12.5
      {199, 200, 100},  // 99.5
      {201, 200, 101},  // 100.5
      {-1, 8, -13},     // -12.5
      {1, 3, 33},       // 33.3
      {2, 3, 67},       // 66.7
      {0, 2, 0},
      {1, 2, 50},
      {2, 2, 100},
      {3, 2, 150},
      {1, 401, 0},    // 0.249
      {1, 400, 0},    // 0.25
      {3, 400, 1},    // 0.75
      {-3, 400, -1},  // -0.75
      {-1, 400, 0},   // -0.25
      {21474836, 21474836, 100},
      {21474836, 2, 1073741800},  // the last product that needs no wrap
  };
  for (const PercentCase& c : cases) {
    EXPECT_EQ(roundedPercent(c.n, c.totalLines), c.percent) << c.n << " / " << c.totalLines;
  }
}

TEST(RoundedPercentTest, ProductKeepsItsLow32Bits) {
  const PercentCase cases[] = {
      {21474837, 2, -1073741798},   // product -2147483596
      {21474837, 100, -21474836},   // -21474835.96
      {21474837, 3, -715827865},
      {30000000, 30000000, -43},    // product -1294967296
      {21474876, 30000000, -72},
      {1073741823, 8, -13},         // product -100
      {536870912, 2, -1073741824},  // product -2147483648
      {536870912, 3, -715827883},
      {2147483647, 2147483647, 0},  // product -100
      {42949673, 2, 2},             // product 4
      {4294967296LL + 1, 2, 50},    // n beyond 32 bits: its low bits alone count
  };
  for (const PercentCase& c : cases) {
    EXPECT_EQ(roundedPercent(c.n, c.totalLines), c.percent) << c.n << " / " << c.totalLines;
  }
}

// The product as the ratio uses it, built independently: n × 100 with only 32 bits kept.
std::int64_t wrappedProduct(std::int64_t n) {
  std::uint32_t low = static_cast<std::uint32_t>(n) * 100u;
  return static_cast<std::int32_t>(low);
}

TEST(RoundedPercentTest, AgreesWithRoundedDoubleDivision) {
  // A correctly rounded double quotient, then halves away from zero, is exact for every
  // 32-bit product and totalLines up to 2^31 - 1.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 300000; ++i) {
    std::int64_t n = static_cast<std::int64_t>(random() >> 33);
    std::int64_t totalLines = 2 + static_cast<std::int64_t>(random() % (i % 2 ? 2147483646 : 1000));
    double quotient = static_cast<double>(wrappedProduct(n)) / static_cast<double>(totalLines);
    ASSERT_EQ(roundedPercent(n, totalLines), static_cast<std::int32_t>(std::round(quotient)))
        << n << " / " << totalLines;
  }
}

// roundsToHundred answers without a division; it must say exactly what roundedPercent says.
::testing::AssertionResult hundredAgrees(std::int64_t n, std::int64_t totalLines) {
  bool hundred = roundsToHundred(n, totalLines);
  std::int32_t percent = roundedPercent(n, totalLines);
  if (hundred == (percent == 100)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "n " << n << ", totalLines " << totalLines
                                       << ": roundsToHundred " << hundred << ", roundedPercent "
                                       << percent;
}

TEST(RoundsToHundredTest, AgreesOnEverySmallCount) {
  for (std::int64_t totalLines = 2; totalLines <= 450; ++totalLines) {
    for (std::int64_t n = -2 * totalLines; n <= 4 * totalLines; ++n) {
      ASSERT_TRUE(hundredAgrees(n, totalLines));
    }
  }
}

// Windows of n around a centre, wide enough to cross both edges of the ratios that round to 100.
::testing::AssertionResult agreesAround(std::int64_t centre, std::int64_t totalLines) {
  std::int64_t margin = totalLines / 200 + 3;
  const std::int64_t edges[] = {centre - margin, centre, centre + margin};
  for (std::int64_t edge : edges) {
    for (std::int64_t n = edge - 40; n <= edge + 40; ++n) {
      if (auto agrees = hundredAgrees(n, totalLines); !agrees) return agrees;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(RoundsToHundredTest, AgreesAcrossTheWrap) {
  const std::int64_t counts[] = {2,        3,          199,        200,        201,
                                 1000,     21474835,   21474836,   21474837,   30000000,
                                 42949672, 42949673,   1000000007, 2147483646, 2147483647,
                                 2147483648LL, 4294967295LL, 4294967296LL, 8589934599LL,
                                 1099511627776LL};
  for (std::int64_t totalLines : counts) {
    // n × 100 grows by 4 (mod 2^32) for every 42949673 added to n, so ratios near 100 come
    // back again and again past the wrap.
    for (std::int64_t k = -60; k <= 60; ++k) {
      ASSERT_TRUE(agreesAround(totalLines + 42949673 * k, totalLines));
    }
    // Around the products that wrap to the extremes.
    const std::int64_t extremes[] = {21474836, 21474837, 536870912, 2147483647, 2147483648LL,
                                     4294967295LL, 4294967296LL};
    for (std::int64_t n : extremes) ASSERT_TRUE(agreesAround(n, totalLines));
  }
}

TEST(RoundsToHundredTest, AgreesOnRandomCounts) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 500000; ++i) {
    std::int64_t totalLines =
        2 + static_cast<std::int64_t>(random() % (i % 3 ? 2147483646 : 1 << 20));
    std::int64_t n = i % 2 ? static_cast<std::int64_t>(random() % (1LL << 34))
                           : totalLines + static_cast<std::int64_t>(random() % 2001) - 1000;
    ASSERT_TRUE(hundredAgrees(n, totalLines));
  }
}

// ---------------------------------------------------------------------------------------------
// Whole runs: the texts shown on standard output, one step per line of both phases.

struct Display {
  Phase phase;
  std::int64_t lineIndex;
  std::string text;  // without the backspaces that walk it back

  bool operator==(const Display&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Display& display) {
  return out << (display.phase == Phase::skip ? "skip " : "copy ") << display.lineIndex << " \""
             << display.text << '"';
}

Display skip(std::int64_t lineIndex, std::string text) { return {Phase::skip, lineIndex, text}; }
Display copy(std::int64_t lineIndex, std::string text) { return {Phase::copy, lineIndex, text}; }

struct ProgressCase {
  std::int64_t totalLines;
  std::int64_t keepLines;
  std::vector<Display> displays;
};

std::ostream& operator<<(std::ostream& out, const ProgressCase& run) {
  return out << run.totalLines << " lines, keep " << run.keepLines;
}

// Standard output as lopline sets it up, on a console or redirected to a file.
class ProgressRun {
 public:
  explicit ProgressRun(bool onConsole) {
    clearPendingFailure();
    fake.outputIsDevice = onConsole;
    output.bindStandardHandle();
    output.createForWriting();
  }

  // Runs every step of a tail cut and returns what each showed. Standard output is flushed after
  // each step, so that a redirected output shows which step wrote what.
  std::vector<Display> run(std::int64_t totalLines, std::int64_t keepLines) {
    ProgressIndicator progress(status, totalLines, keepLines);
    std::vector<Display> displays;
    for (std::int64_t lineIndex = 1; lineIndex <= totalLines - keepLines; ++lineIndex) {
      progress.progressSteps(Phase::skip, lineIndex, lineIndex);
      collect(Phase::skip, lineIndex, displays);
    }
    for (std::int64_t lineIndex = 2; lineIndex <= keepLines + 1; ++lineIndex) {
      progress.progressSteps(Phase::copy, lineIndex, lineIndex);
      collect(Phase::copy, lineIndex, displays);
    }
    return displays;
  }

  // A call of progressSteps over lines `first` to `last` of a phase.
  struct Steps {
    Phase phase;
    std::int64_t first;
    std::int64_t last;
  };

  // Runs each call and returns what each showed, its texts with their backspaces.
  std::vector<std::string> runSteps(std::int64_t totalLines, std::int64_t keepLines,
                                    const std::vector<Steps>& calls) {
    ProgressIndicator progress(status, totalLines, keepLines);
    std::vector<std::string> shown;
    for (const Steps& steps : calls) {
      progress.progressSteps(steps.phase, steps.first, steps.last);
      output.flush();
      shown.push_back(fake.output.substr(seen_));
      seen_ = fake.output.size();
    }
    return shown;
  }

  FakeSystem fake;
  LineWriter output{fake};
  StatusLine status{output};

 private:
  void collect(Phase phase, std::int64_t lineIndex, std::vector<Display>& displays) {
    output.flush();
    int writes = fake.callCount(Call::write);
    if (fake.output.size() == seen_) {
      ASSERT_EQ(writes, writes_) << "a write without bytes at " << lineIndex;
      return;
    }
    std::string shown = fake.output.substr(seen_);
    std::string text = shown.substr(0, shown.find('\b'));
    ASSERT_FALSE(text.empty()) << "backspaces alone at " << lineIndex;
    ASSERT_EQ(shown, text + std::string(text.size(), '\b')) << "at " << lineIndex;
    // On a console the text and its backspaces are one write; a file gets them in the one flush.
    ASSERT_EQ(writes - writes_, 1);
    displays.push_back({phase, lineIndex, text});
    seen_ = fake.output.size();
    writes_ = writes;
  }

  std::size_t seen_ = 0;
  int writes_ = 0;
};

const ProgressCase progressCases[] = {
    // The test value of the only skipped line, the ratio of 2, is 100.
    {2, 1, {skip(1, "50%)")}},
    // The copied line has the value 133 and its draw misses.
    {3, 1, {skip(1, "33%)")}},
    {3, 2, {copy(2, "100%)")}},
    // The test holds at line 1 and shows its own ratio, 0.5; then three draws hit; the copy
    // phase's value is 100.5, which rounds to 101.
    {200, 1, {skip(1, "1%)"), skip(105, "53%)"), skip(169, "85%)"), skip(173, "87%)")}},
    {200,
     100,
     {skip(99, "50%)"), skip(100, "50%)"), copy(45, "73%)"), copy(48, "74%)"), copy(98, "99%)"),
      copy(99, "100%)"), copy(100, "100%)")}},
    {1000,
     10,
     {skip(5, "1%)"),    skip(6, "1%)"),    skip(7, "1%)"),    skip(8, "1%)"),
      skip(9, "1%)"),    skip(10, "1%)"),   skip(11, "1%)"),   skip(12, "1%)"),
      skip(13, "1%)"),   skip(14, "1%)"),   skip(105, "11%)"), skip(169, "17%)"),
      skip(173, "17%)"), skip(320, "32%)"), skip(362, "36%)"), skip(580, "58%)"),
      skip(590, "59%)"), skip(708, "71%)"), skip(778, "78%)"), skip(940, "94%)"),
      skip(946, "95%)"), copy(5, "100%)"),  copy(6, "100%)"),  copy(7, "100%)"),
      copy(8, "100%)"),  copy(9, "100%)"),  copy(10, "100%)"), copy(11, "100%)")}},
};

class ProgressSequenceTest
    : public ::testing::TestWithParam<std::tuple<ProgressCase, bool>> {};

TEST_P(ProgressSequenceTest, ShowsExactlyTheseTexts) {
  const auto& [expected, onConsole] = GetParam();
  ProgressRun run(onConsole);
  std::vector<Display> displays = run.run(expected.totalLines, expected.keepLines);
  EXPECT_EQ(displays, expected.displays);
  EXPECT_EQ(pendingFailure(), 0);
}

// The first and last line of each phase's steps.
std::int64_t firstLine(Phase phase) { return phase == Phase::skip ? 1 : 2; }
std::int64_t lastLine(Phase phase, const ProgressCase& run) {
  return phase == Phase::skip ? run.totalLines - run.keepLines : run.keepLines + 1;
}

// The calls that cover both phases, each phase cut before (or after) the line of every display.
std::vector<ProgressRun::Steps> callsCutAtDisplays(const ProgressCase& run, bool afterDisplay) {
  std::vector<ProgressRun::Steps> calls;
  for (Phase phase : {Phase::skip, Phase::copy}) {
    std::int64_t first = firstLine(phase);
    for (const Display& display : run.displays) {
      if (display.phase != phase) continue;
      std::int64_t last = afterDisplay ? display.lineIndex : display.lineIndex - 1;
      if (last >= first) calls.push_back({phase, first, last});
      first = last + 1;
    }
    if (lastLine(phase, run) >= first) calls.push_back({phase, first, lastLine(phase, run)});
  }
  return calls;
}

// What a call must show: the displays of its lines, each walked back at once.
std::string expectedOf(const ProgressRun::Steps& steps, const std::vector<Display>& displays) {
  std::string shown;
  for (const Display& display : displays) {
    if (display.phase == steps.phase && display.lineIndex >= steps.first &&
        display.lineIndex <= steps.last) {
      shown += display.text + std::string(display.text.size(), '\b');
    }
  }
  return shown;
}

// The batched steps against the same table, line for line: each phase in one call, as the seek
// path runs it, then cut right before and right after the line of every display, which together
// pin each display to its own line.
TEST_P(ProgressSequenceTest, BatchedStepsShowTheSameTextsAtTheSameLines) {
  const auto& [expected, onConsole] = GetParam();
  const std::vector<ProgressRun::Steps> whole = {
      {Phase::skip, 1, lastLine(Phase::skip, expected)},
      {Phase::copy, 2, lastLine(Phase::copy, expected)}};
  for (const auto& calls : {whole, callsCutAtDisplays(expected, false),
                            callsCutAtDisplays(expected, true)}) {
    ProgressRun run(onConsole);
    std::vector<std::string> shown = run.runSteps(expected.totalLines, expected.keepLines, calls);
    ASSERT_EQ(shown.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(shown[i], expectedOf(calls[i], expected.displays))
          << (calls[i].phase == Phase::skip ? "skip " : "copy ") << calls[i].first << " to "
          << calls[i].last;
    }
    // On a console each display, the text and its backspaces, is one write.
    if (onConsole) {
      EXPECT_EQ(run.fake.callCount(Call::write), static_cast<int>(expected.displays.size()));
    }
    EXPECT_EQ(pendingFailure(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(TailRuns, ProgressSequenceTest,
                         ::testing::Combine(::testing::ValuesIn(progressCases),
                                            ::testing::Bool()));

TEST(ProgressLongRunTest, WrappedRatiosNeverPassTheTest) {
  constexpr std::int64_t totalLines = 30000000;
  ProgressRun run(false);
  std::vector<Display> displays = run.run(totalLines, 1);
  ASSERT_FALSE(displays.empty());
  EXPECT_EQ(displays.front(), skip(105, "0%)"));
  // Every test product wraps, so only the draws show anything: the displays stand exactly at
  // the draws that hit.
  std::vector<Display> hits;
  std::uint32_t seed = 0;
  for (std::int64_t lineIndex = 1; lineIndex <= totalLines - 1; ++lineIndex) {
    if (drawRandom(seed, 111) == 11) hits.push_back(skip(lineIndex, ""));
  }
  if (drawRandom(seed, 112) == 12) hits.push_back(copy(2, ""));
  ASSERT_EQ(displays.size(), hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    ASSERT_EQ(displays[i].phase, hits[i].phase) << i;
    ASSERT_EQ(displays[i].lineIndex, hits[i].lineIndex) << i;
  }
  // The first display past the last unwrapped product shows a negative ratio.
  auto past = std::find_if(displays.begin(), displays.end(),
                           [](const Display& display) { return display.lineIndex > 21474836; });
  ASSERT_NE(past, displays.end());
  EXPECT_EQ(*past, skip(21474876, "-72%)"));

  // The batched steps show the same, in calls of uneven lengths over the whole skip phase.
  std::vector<ProgressRun::Steps> calls;
  std::mt19937 random(11);
  for (std::int64_t first = 1; first <= totalLines - 1;) {
    std::int64_t last = std::min<std::int64_t>(totalLines - 1, first + random() % 3000000);
    calls.push_back({Phase::skip, first, last});
    first = last + 1;
  }
  calls.push_back({Phase::copy, 2, 2});
  ProgressRun batched(false);
  batched.runSteps(totalLines, 1, calls);
  EXPECT_EQ(batched.fake.output, run.fake.output);
}

// ---------------------------------------------------------------------------------------------
// Draws in lanes: the same displays at the same lines as one step after the other.

TEST(SeedJumpTest, JumpsAsManyStepsAsSingleSteps) {
  const std::uint64_t steps[] = {0, 1, 2, 7, 8, 31, 32, 33, 1000, 65536, 4294967295u, 4294967296u};
  for (std::uint64_t k : steps) {
    std::uint32_t seed = 12345;
    std::uint32_t stepped = seed;
    for (std::uint64_t i = 0; i < (k % (std::uint64_t{1} << 32)) && i < 70000; ++i) {
      stepped = nextSeed(stepped);
    }
    if (k < 70000) {
      EXPECT_EQ(seedJump(k)(seed), stepped) << k;
    }
  }
  // The generator's period is 2^32: a full turn comes back to the start.
  EXPECT_EQ(seedJump(std::uint64_t{1} << 32)(987654321u), 987654321u);
  EXPECT_EQ(seedJump(3)(seedJump(5)(42)), seedJump(8)(42));
}

TEST(DrawRoundsTest, LanesMarkTheHitsOfSingleSteps) {
  std::mt19937 random(99);
  const HitSeeds windows[] = {{1, 1}, {0, 1}, {0xFFFFFFFFu, 1}, {0xFFFFFF00u, 0x200},
                              {426114315u, 38693100u}, {0, 0xFFFFFFFFu}, {5, 0x80000000u}};
  for (const HitSeeds& hits : windows) {
    std::uint32_t seed = random();
    constexpr std::size_t rounds = 70;
    std::uint32_t lanes[rounds];
    std::uint32_t portable[rounds];
    std::uint32_t after = drawRoundsInLanes(seed, hits, rounds, lanes);
    EXPECT_EQ(drawRoundsPortable(seed, hits, rounds, portable), after);
    std::uint32_t stepped = seed;
    for (std::size_t r = 0; r < rounds; ++r) {
      std::uint32_t mask = 0;
      for (int j = 0; j < drawsPerRound; ++j) {
        stepped = nextSeed(stepped);
        if (stepped - hits.first < hits.count) mask |= 1u << j;
      }
      ASSERT_EQ(lanes[r], mask) << "round " << r << ", first " << hits.first;
      ASSERT_EQ(portable[r], mask) << "round " << r << ", first " << hits.first;
    }
    EXPECT_EQ(after, stepped);
  }
}

// Both phases of a tail cut through progressSteps, in pieces or each line's step by itself, in
// pieces of random length; returns the bytes shown after each piece, so that a display at the
// wrong line shows as a piece that differs.
std::vector<std::string> steppedPieces(std::int64_t totalLines, std::int64_t keepLines,
                                       bool oneByOne, unsigned pieces) {
  clearPendingFailure();
  FakeSystem fake;
  LineWriter output(fake);
  output.bindStandardHandle();
  output.createForWriting();
  StatusLine status(output);
  ProgressIndicator progress(status, totalLines, keepLines);
  std::mt19937_64 random(pieces);
  std::vector<std::string> shown;
  auto run = [&](Phase phase, std::int64_t first, std::int64_t last) {
    while (first <= last) {
      std::int64_t length = 1 + static_cast<std::int64_t>(random() % (random() % 2 ? 70 : pieces));
      std::int64_t end = std::min(last, first + length - 1);
      if (oneByOne) {
        for (std::int64_t line = first; line <= end; ++line) progress.progressSteps(phase, line, line);
      } else {
        progress.progressSteps(phase, first, end);
      }
      output.flush();
      shown.push_back(fake.output);
      fake.output.clear();
      first = end + 1;
    }
  };
  run(Phase::skip, 1, totalLines - keepLines);
  run(Phase::copy, 2, keepLines + 1);
  return shown;
}

struct LanesCase {
  std::int64_t totalLines;
  std::int64_t keepLines;
};

std::ostream& operator<<(std::ostream& out, const LanesCase& c) {
  return out << c.totalLines << " lines, keep " << c.keepLines;
}

std::vector<LanesCase> lanesCases() {
  std::vector<LanesCase> cases = {
      {2, 1},          {3, 2},          {200, 1},        {200, 100},   {1000, 10},
      {100000, 3},     {100000, 99990}, {21474836, 1},   {21474837, 1},
      // the copy phase across the last unwrapped product, and past the last total that can
      // round to 100
      {21474900, 1000000}, {21582750, 21582000}, {21582749, 700000}, {30000000, 9000000},
  };
  std::mt19937_64 random(2718);
  for (int i = 0; i < 8; ++i) {
    std::int64_t totalLines = 2 + static_cast<std::int64_t>(random() % (i % 2 ? 25000000 : 40000));
    cases.push_back({totalLines, 1 + static_cast<std::int64_t>(random() % (totalLines - 1))});
  }
  return cases;
}

class ProgressLanesTest : public ::testing::TestWithParam<LanesCase> {};

TEST_P(ProgressLanesTest, SameDisplaysAsOneByOne) {
  const LanesCase& c = GetParam();
  auto pieces = static_cast<unsigned>(c.totalLines % 9000 + 100);
  std::vector<std::string> lanes = steppedPieces(c.totalLines, c.keepLines, false, pieces);
  std::vector<std::string> single = steppedPieces(c.totalLines, c.keepLines, true, pieces);
  ASSERT_EQ(lanes.size(), single.size());
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    ASSERT_EQ(lanes[k], single[k]) << "piece " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(TailRuns, ProgressLanesTest, ::testing::ValuesIn(lanesCases()));

TEST(ProgressFailureTest, FailedDisplayEndsTheStepAtOnce) {
  ProgressRun run(true);
  run.fake.failCall(Call::write, 1, EIO);  // "50%)" and its backspaces
  ProgressIndicator progress(run.status, 2, 1);
  try {
    progress.progressSteps(Phase::skip, 1, 1);
    FAIL() << "the failed write went unchecked";
  } catch (const FailedCheck& failed) {
    EXPECT_EQ(failed.failureNumber, pendingFailure());
    EXPECT_NE(failed.failureNumber, 0);
  }
  EXPECT_EQ(run.fake.output, "");
  EXPECT_EQ(run.fake.callCount(Call::write), 1);
  clearPendingFailure();
}

}  // namespace
}  // namespace lopline::testing
