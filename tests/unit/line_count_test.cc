// The counting pass and the seek that lets tail mode pass over the dropped lines: random files
// (fixed seeds) full of long lines, lone CRs and LFs, CR LF pairs split between buffer fills and
// end marks, read at several buffer sizes, against a plain model of the line rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sys/failure.h"
#include "io/line_reader.h"
#include "text/line_scan.h"
#include "text/line_starts.h"
#include "text/processor.h"
#include "tests/support/fake_system.h"
#include "tests/support/line_reader_access.h"
#include "tests/support/line_model.h"
#include "tests/support/tail_copy.h"

namespace lopline::testing {
namespace {

constexpr char endOfText = 0x1A;
const std::string fileName = "lines.txt";
const std::string copyName = "copy.txt";
// Keeps every start: no start is ever too far back to be needed.
constexpr std::int64_t keepEverything = std::numeric_limits<std::int32_t>::max();

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // From 0 to bound - 1.
  std::size_t below(std::size_t bound) { return engine_() % bound; }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

 private:
  std::mt19937 engine_;
};

// A file of about `size` bytes; its special bytes also stand on both sides of the edges of
// buffers of `capacity` bytes.
std::string randomFile(Random& random, std::size_t size, std::size_t capacity) {
  static const char* const ends[] = {"\r\n", "\r", "\n", "\n\r", "\r\r\n", "\r\n\n", "\r\r"};
  std::string text;
  while (text.size() < size) {
    std::size_t kind = random.below(10);
    if (kind < 5) {
      std::size_t length = random.below(20);
      for (std::size_t i = 0; i < length; ++i) {
        text += static_cast<char>(random.chance(3) ? random.below(256) : 'a' + random.below(26));
      }
    } else if (kind == 5 && random.chance(30)) {
      text += std::string(200 + random.below(std::min<std::size_t>(size, 900)), 'L');
    } else {
      text += ends[random.below(std::size(ends))];
    }
  }
  // A byte drawn at random is no end mark: one is set below, or none.
  for (char& ch : text) {
    if (ch == endOfText) ch = 'e';
  }
  const char edgeBytes[] = {'\r', '\n', 'x'};
  for (std::size_t edge = capacity; edge < text.size(); edge += capacity) {
    if (capacity > 8 || random.chance(30)) {
      text[edge - 1] = edgeBytes[random.below(3)];
      text[edge] = edgeBytes[random.below(3)];
    }
  }
  // The last line end, which no later CR can make up for, also split between the last two fills.
  if (random.chance(25) && text.size() > capacity) {
    text.resize(text.size() / capacity * capacity - 1);
    text += "\r\n";
  } else if (random.chance(60)) {
    text += ends[random.below(std::size(ends))];
  }
  if (random.chance(30) && !text.empty()) {
    std::size_t mark = random.below(text.size());
    if (random.chance(50) && text.size() > capacity) {
      // At the start or the end of a buffer fill.
      mark = capacity * (1 + random.below(text.size() / capacity)) - random.below(2);
    }
    text[std::min(mark, text.size() - 1)] = endOfText;
    if (random.chance(50)) text += "\r\nafter the mark\x1A\r\n";
  } else if (random.chance(20)) {
    text += "\x1A";
    if (random.chance(50)) text += "\r\nafter the mark";
  }
  return text;
}

struct Capacity {
  std::size_t bytes;     // of the buffer
  int files;             // how many random files
  std::size_t fileSize;  // the largest of them, about
};

std::ostream& operator<<(std::ostream& out, const Capacity& capacity) {
  return out << capacity.bytes << "-byte buffer";
}

// The numbers of lines to skip that are tried: all of them on small files, a spread on large ones.
std::vector<std::int64_t> skipCounts(std::int64_t total) {
  std::vector<std::int64_t> counts;
  std::int64_t step = std::max<std::int64_t>(1, total / 64);
  for (std::int64_t s = 0; s <= total; s += step) counts.push_back(s);
  for (std::int64_t s = std::max<std::int64_t>(0, total - 3); s <= total; ++s) counts.push_back(s);
  return counts;
}

class LineCountTest : public ::testing::TestWithParam<Capacity> {
 protected:
  void SetUp() override { clearPendingFailure(); }
  void TearDown() override { clearPendingFailure(); }

  // Every line up to the end of the text.
  static std::vector<std::string> readRest(LineReader& file) {
    std::vector<std::string> lines;
    std::string line;
    while (readLine(file, line)) lines.push_back(line);
    return lines;
  }

  // The lines left after skipping `skip` lines from the first one, one at a time.
  static std::vector<std::string> restAfterSkipping(LineReader& file, std::int64_t skip) {
    file.openForReading();
    for (std::int64_t i = 0; i < skip; ++i) file.skipLine();
    return readRest(file);
  }

  // The lines left after skipLines, which enters the file at the best start that the count
  // noted in `starts` before line `skip` and skips from there.
  static std::vector<std::string> restAfterSeeking(LineReader& file, const LineStarts& starts,
                                                   std::int64_t skip) {
    EXPECT_LE(starts.before(skip).linesBefore, skip);
    file.openForReading();
    file.skipLines(skip);
    return readRest(file);
  }

  // What a tail cut writes after skipLines before line `skip`: the rest of the lines copied in
  // runs, then everything from an end mark on. The copy's buffer is more than twice the
  // source's `capacity`, so that runs reach the end of the source's buffer.
  static std::string copiedAfterSeeking(FakeSystem& fake, LineReader& file, std::size_t capacity,
                                        std::int64_t skip, std::int64_t total) {
    file.openForReading();
    file.skipLines(skip);
    fake.files.erase(copyName);
    LineWriter copy(fake, 2 * capacity + 16);
    copy.bindName(copyName);
    copy.createForWriting();
    EXPECT_EQ(copyInRuns(file, copy, static_cast<std::size_t>(total - skip)), total - skip);
    if (file.atEndMark()) file.copyRestTo(copy);
    copy.close();
    return fake.contents(copyName);
  }

  void checkFile(const std::string& bytes, std::size_t capacity);
};

void LineCountTest::checkFile(const std::string& bytes, std::size_t capacity) {
  const LineModel model(bytes);
  const auto total = static_cast<std::int64_t>(model.lines.size());
  std::vector<std::string> expected = model.linesCutTo(lineLimit);
  FakeSystem fake;
  fake.putFile(fileName, bytes);
  LineReader file(fake, capacity);
  file.bindName(fileName);
  file.openForReading();

  ASSERT_EQ(readRest(file), expected) << "reading line by line";

  const std::int64_t limits[] = {1, total / 2 + 1, total, total + 1};
  for (std::int64_t limit : limits) {
    file.openForReading();
    std::int64_t counted = file.countLines(limit);
    EXPECT_LE(counted, total) << "limit " << limit;
    EXPECT_GE(counted, std::min(limit, total)) << "limit " << limit;
  }

  file.openForReading();
  LineStarts everyStart(keepEverything);
  file.noteLineStarts(everyStart);
  ASSERT_EQ(file.countLines(), total);

  for (std::int64_t skip : skipCounts(total)) {
    std::vector<std::string> rest(expected.begin() + skip, expected.end());
    ASSERT_EQ(restAfterSkipping(file, skip), rest) << "skipping " << skip;
    ASSERT_EQ(restAfterSeeking(file, everyStart, skip), rest) << "seeking before " << skip;
    ASSERT_EQ(copiedAfterSeeking(fake, file, capacity, skip, total),
              model.copied(static_cast<std::size_t>(skip), model.lines.size()) + model.afterText)
        << "copying in runs after seeking before " << skip;
    fake.log.clear();
    fake.calls.clear();
  }

  // With the starts a tail cut keeps: only those that can still lie before its first kept line.
  const std::int64_t keeps[] = {1, 2, total / 3 + 1};
  for (std::int64_t keep : keeps) {
    if (keep >= total) continue;
    file.openForReading();
    LineStarts starts(keep);
    file.noteLineStarts(starts);
    file.countLines();
    for (std::int64_t skip = total - keep; skip <= total; ++skip) {
      std::vector<std::string> rest(expected.begin() + skip, expected.end());
      ASSERT_EQ(restAfterSeeking(file, starts, skip), rest)
          << "keeping " << keep << ", seeking before " << skip;
      fake.log.clear();
      fake.calls.clear();
    }
  }
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_P(LineCountTest, CountAndSeekAgreeWithTheLineRules) {
  const Capacity& capacity = GetParam();
  Random random(static_cast<std::uint32_t>(capacity.bytes * 7919 + 1));
  for (int i = 0; i < capacity.files; ++i) {
    std::size_t size = i < 3 ? i * 3 : 1 + random.below(capacity.fileSize);
    std::string bytes = randomFile(random, size, capacity.bytes);
    SCOPED_TRACE("file " + std::to_string(i) + " of " + std::to_string(bytes.size()) + " bytes");
    checkFile(bytes, capacity.bytes);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, LineCountTest,
                         ::testing::Values(Capacity{1, 40, 700}, Capacity{7, 30, 2500},
                                           Capacity{128, 40, 8000},
                                           Capacity{fileBlockSize, 4, 300 * 1024}),
                         [](const auto& info) { return std::to_string(info.param.bytes); });

// ---------------------------------------------------------------------------------------------
// The index of line starts, filled far beyond its size.

TEST(LineStartsTest, ThinnedIndexStillAnswersRight) {
  constexpr std::int64_t added = 100000;
  const std::int64_t keeps[] = {1, 10, 5000, added / 2, keepEverything};
  for (std::int64_t keep : keeps) {
    LineStarts starts(keep);
    for (std::int64_t line = 1; line <= added; ++line) {
      starts.add({static_cast<std::uint64_t>(line) * 10, line, line % 3 == 0});
    }
    std::int64_t first = std::max<std::int64_t>(0, added - keep);
    std::int64_t step = std::max<std::int64_t>(1, (added - first) / 3000);
    for (std::int64_t lines = first; lines <= added + 5; lines += step) {
      LineStart start = starts.before(lines);
      ASSERT_LE(start.linesBefore, lines) << "keep " << keep;
      // Each answer is one of the starts added, whole.
      ASSERT_EQ(start.offset, static_cast<std::uint64_t>(start.linesBefore) * 10);
      ASSERT_EQ(start.lfMayFollow, start.linesBefore != 0 && start.linesBefore % 3 == 0);
    }
    // The latest start is never thinned away: it is the answer for the end.
    EXPECT_EQ(starts.before(added).linesBefore, added) << "keep " << keep;
  }
}

// What the count lets go of behind it (the earliest start) only moves on, and no answer for a
// first kept line the count can still come to lies before it.
TEST(LineStartsTest, NoAnswerLiesBeforeTheEarliestStart) {
  constexpr std::int64_t added = 100000;
  const std::int64_t keeps[] = {1, 10, 5000, added / 2, keepEverything};
  for (std::int64_t keep : keeps) {
    LineStarts starts(keep);
    std::uint64_t earliest = 0;
    for (std::int64_t line = 1; line <= added; ++line) {
      starts.add({static_cast<std::uint64_t>(line) * 10, line, false});
      ASSERT_GE(starts.earliest().offset, earliest) << "keep " << keep << ", line " << line;
      earliest = starts.earliest().offset;
      if (line % 997 != 0) continue;
      for (std::int64_t first : {std::max<std::int64_t>(0, line - keep), line, added}) {
        ASSERT_GE(starts.before(first).offset, earliest) << "keep " << keep << ", line " << line;
      }
    }
    // Keeping few lines, the count lets go of nearly all it passed; keeping all, of nothing.
    if (keep <= 10) {
      EXPECT_GE(starts.earliest().linesBefore, added - 2 * keep) << keep;
    }
    if (keep == keepEverything) {
      EXPECT_EQ(starts.earliest().offset, 0U);
    }
  }
}

TEST(LineStartsTest, StaysCloseToTheFirstKeptLine) {
  // One start per buffer fill of a file that ends right after the last one: at 128 KiB a fill,
  // some 13 GB. An index of maximumSize starts spread evenly over it lies a few dozen starts
  // apart; the tail cut must not have to read back from much further.
  constexpr std::int64_t added = 100000;
  constexpr std::int64_t tolerance = 4 * added / static_cast<std::int64_t>(LineStarts::maximumSize);
  const std::int64_t keeps[] = {added / 10, added / 2, added * 9 / 10};
  for (std::int64_t keep : keeps) {
    LineStarts starts(keep);
    for (std::int64_t line = 1; line <= added; ++line) {
      starts.add({static_cast<std::uint64_t>(line) * fileBlockSize, line, false});
    }
    std::int64_t removed = added - keep;
    LineStart start = starts.before(removed);
    EXPECT_LE(removed - start.linesBefore, tolerance)
        << "keeping " << keep << " of " << added << ": the seek lands at line "
        << start.linesBefore << " for the first kept line " << (removed + 1);
  }
}

TEST(LineStartsTest, WithoutStartsTheAnswerIsTheFirstLine) {
  LineStarts starts(5);
  LineStart start = starts.before(100);
  EXPECT_EQ(start.offset, 0u);
  EXPECT_EQ(start.linesBefore, 0);
  EXPECT_FALSE(start.lfMayFollow);
}

TEST(LineStartsTest, ManyStartsInARealFile) {
  // One CR per byte read: far more starts than the index holds, at a 1-byte buffer.
  clearPendingFailure();
  Random random(99);
  std::string bytes;
  while (bytes.size() < 20000) {
    std::size_t kind = random.below(8);
    bytes += kind < 4 ? "\r" : kind < 6 ? "\r\n" : kind == 6 ? "\n" : "ab";
  }
  std::vector<std::string> model = LineModel(bytes).lines;
  const auto total = static_cast<std::int64_t>(model.size());
  ASSERT_GT(total, static_cast<std::int64_t>(2 * LineStarts::maximumSize));
  FakeSystem fake;
  fake.putFile(fileName, bytes);
  LineReader file(fake, 1);
  file.bindName(fileName);
  const std::int64_t keeps[] = {1, 100, total / 2, keepEverything};
  for (std::int64_t keep : keeps) {
    file.openForReading();
    LineStarts starts(keep);
    file.noteLineStarts(starts);
    ASSERT_EQ(file.countLines(), total);
    std::int64_t first = std::max<std::int64_t>(0, total - keep);
    std::int64_t step = std::max<std::int64_t>(1, (total - first) / 40);
    for (std::int64_t skip = first; skip <= total; skip += step) {
      ASSERT_LE(starts.before(skip).linesBefore, skip);
      file.skipLines(skip);
      // The next few lines show where reading stands.
      for (std::int64_t i = skip; i < std::min(total, skip + 3); ++i) {
        std::string line;
        readLine(file, line);
        ASSERT_EQ(line, model[static_cast<std::size_t>(i)])
            << "keep " << keep << ", line " << i << " after seeking before " << skip;
      }
      fake.log.clear();
      fake.calls.clear();
    }
  }
  EXPECT_EQ(pendingFailure(), 0);
}

// ---------------------------------------------------------------------------------------------
// The scan that counts a whole buffer's line ends at once.

std::size_t plainCount(const char* bytes, std::size_t size) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < size; ++i) count += bytes[i] == '\r';
  return count;
}

// Every path the count can take on this processor, and the one the program chooses.
struct CountPath {
  const char* name;
  std::size_t (*count)(const char*, std::size_t);
};

std::ostream& operator<<(std::ostream& out, const CountPath& path) { return out << path.name; }

std::vector<CountPath> countPaths() {
  std::vector<CountPath> paths = {{"chosen", countCarriageReturns},
                                  {"portable", countCarriageReturnsPortable}};
#if defined(__x86_64__)
  if (processorHasAvx2()) paths.push_back({"avx2", countCarriageReturnsAvx2});
#endif
  return paths;
}

class CountCarriageReturnsTest : public ::testing::TestWithParam<CountPath> {};

TEST_P(CountCarriageReturnsTest, AgreesWithAPlainCountAtEveryLengthAndAlignment) {
  Random random(4242);
  std::vector<char> buffer(600 + 64);
  const int densities[] = {0, 2, 30, 100};  // percent of CRs
  for (int density : densities) {
    for (char& ch : buffer) {
      ch = random.chance(density) ? '\r' : static_cast<char>(random.below(256));
    }
    for (std::size_t start = 0; start < 64; ++start) {
      for (std::size_t size = 0; size <= 600; ++size) {
        const char* bytes = buffer.data() + start;
        ASSERT_EQ(GetParam().count(bytes, size), plainCount(bytes, size))
            << "density " << density << ", start " << start << ", size " << size;
      }
    }
  }
}

TEST_P(CountCarriageReturnsTest, LongRunsOfCarriageReturns) {
  // Buffers of CRs alone, around the lengths where per-lane sums would overflow a byte: 255
  // blocks of 16 bytes and of 64 (AVX2 and the portable lanes).
  const std::size_t sizes[] = {4079,  4080,  4081,  4095,  4096,  4097,  8160,     8176,
                               16319, 16320, 16321, 16384, 32640, 32641, 65536 + 3};
  for (std::size_t size : sizes) {
    std::vector<char> buffer(size + 1, '\r');
    EXPECT_EQ(GetParam().count(buffer.data(), size), size);
    EXPECT_EQ(GetParam().count(buffer.data() + 1, size), size);
    // One byte in every lane that is not a CR.
    for (std::size_t i = 0; i < size; i += 17) buffer[i] = '\n';
    EXPECT_EQ(GetParam().count(buffer.data(), size), plainCount(buffer.data(), size));
  }
}

TEST_P(CountCarriageReturnsTest, RandomBuffersAgreeAcrossPaths) {
  Random random(99);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<char> buffer(random.below(70000) + 1);
    int density = static_cast<int>(random.below(101));
    for (char& ch : buffer) {
      ch = random.chance(density) ? '\r' : static_cast<char>(random.below(256));
    }
    const char* bytes = buffer.data() + random.below(buffer.size());
    std::size_t size = static_cast<std::size_t>(buffer.data() + buffer.size() - bytes);
    ASSERT_EQ(GetParam().count(bytes, size), plainCount(bytes, size)) << "trial " << trial;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CountCarriageReturnsTest, ::testing::ValuesIn(countPaths()));

TEST(CountCrLfPairsTest, AgreesWithAPlainCountAtEveryLengthAndAlignment) {
  Random random(17);
  std::vector<char> buffer(400 + 64);
  const char alphabet[] = {'\r', '\n', 'x'};
  for (char& ch : buffer) ch = alphabet[random.below(3)];
  for (std::size_t start = 0; start < 64; ++start) {
    for (std::size_t size = 0; size <= 400; ++size) {
      const char* bytes = buffer.data() + start;
      std::size_t pairs = 0;
      for (std::size_t i = 0; i + 1 < size; ++i) {
        pairs += bytes[i] == '\r' && bytes[i + 1] == '\n';
      }
      ASSERT_EQ(countCrLfPairs(bytes, size), pairs) << "start " << start << ", size " << size;
    }
  }
  // Pairs alone, past the lengths where per-lane sums would overflow a byte.
  std::string pairs(2 * 40000, '\n');
  for (std::size_t i = 0; i < pairs.size(); i += 2) pairs[i] = '\r';
  EXPECT_EQ(countCrLfPairs(pairs.data(), pairs.size()), 40000u);
  EXPECT_EQ(countCrLfPairs(pairs.data() + 1, pairs.size() - 1), 39999u);
}

}  // namespace
}  // namespace lopline::testing
