// LineReader reads every file as the plain line model says, whatever its block size: line by line,
// skipped, counted, and entered again at each recorded line start.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sys/failure.h"
#include "io/line_reader.h"
#include "tests/support/fake_system.h"
#include "tests/support/line_model.h"
#include "tests/support/line_reader_access.h"

namespace {

using lopline::LineReader;
using lopline::LineStarts;
using lopline::LineWriter;
using lopline::testing::atEnd;
using lopline::testing::FakeSystem;
using lopline::testing::LineModel;
using lopline::testing::lineLimit;
using lopline::testing::readLine;

// Aborting is what the fuzzer counts as a finding, and unlike assert it also works in a build with
// NDEBUG.
void require(bool holds) {
  if (!holds) std::abort();
}

// Reads the file line by line against the model. A line longer than lineLimit is compared by its
// first lineLimit bytes only, yet the next read must start at the following line.
void checkReadLine(FakeSystem& system, std::size_t capacity, const LineModel& model) {
  LineReader file(system, capacity);
  file.bindName("f");
  file.openForReading();
  std::string line;
  for (const std::string& expected : model.lines) {
    require(!atEnd(file));
    readLine(file, line);
    require(line == expected.substr(0, lineLimit));
  }
  require(atEnd(file));
  // A read past the end must give an empty line, clearing what the last one left, and stay at the
  // end.
  readLine(file, line);
  require(line.empty() && atEnd(file));
  require(lopline::pendingFailure() == 0);
}

void checkCountAndSeek(FakeSystem& system, std::size_t capacity, const LineModel& model,
                       std::int64_t keepLines) {
  auto total = static_cast<std::int64_t>(model.lines.size());
  LineReader file(system, capacity);
  file.bindName("f");
  file.openForReading();
  LineStarts starts(keepLines);
  file.noteLineStarts(starts);
  require(file.countLines() == total);
  // With 10 lines and 4 to keep, 6 are skipped; with 3 lines the difference is negative and
  // nothing is skipped.
  std::int64_t skipped = std::max<std::int64_t>(total - keepLines, 0);
  require(starts.before(skipped).linesBefore <= skipped);
  file.openForReading();
  file.skipLines(skipped);
  LineWriter copy(system, capacity);
  copy.bindName("copy");
  copy.createForWriting();
  // One line a call, so each copy has to resume exactly where the one before stopped, even within
  // a block.
  for (std::int64_t line = skipped; line < total; ++line) file.copyLinesTo(copy, 1);
  require(atEnd(file));
  copy.close();
  require(system.contents("copy") ==
          model.copied(static_cast<std::size_t>(skipped), model.lines.size()));
  // The next call on the same system creates this name again.
  system.files.erase("copy");
  require(lopline::pendingFailure() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the block size, the second the lines to keep; the rest is the file.
  std::size_t capacity = 1 + data[0] % 64;
  std::int64_t keepLines = 1 + data[1] % 16;
  std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  // The pending failure outlives a single input, and both checks require it to be 0.
  lopline::clearPendingFailure();
  FakeSystem system;
  system.putFile("f", bytes);
  LineModel model(bytes);
  checkReadLine(system, capacity, model);
  checkCountAndSeek(system, capacity, model, keepLines);
  // 128 is beyond the 1 to 64 that the first byte can pick.
  checkCountAndSeek(system, 128, model, keepLines);
  return 0;
}
