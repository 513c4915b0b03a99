// LineFile reads every file as the plain line model says, whatever its block size: line by line,
// skipped, counted, and entered again at each recorded line start.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "io/failure.h"
#include "io/line_file.h"
#include "text/line_starts.h"
#include "tests/support/fake_system.h"
#include "tests/support/line_model.h"

namespace {

using lopline::LineFile;
using lopline::LineStarts;
using lopline::testing::FakeSystem;
using lopline::testing::LineModel;

void require(bool holds) {
  if (!holds) std::abort();
}

void checkReadLine(FakeSystem& system, std::size_t capacity, const LineModel& model) {
  LineFile file(system, capacity);
  file.bindName("f");
  file.openForReading();
  std::string line;
  for (const std::string& expected : model.lines) {
    require(!file.atEnd());
    file.readLine(line);
    require(line == expected.substr(0, LineFile::lineLimit));
  }
  require(file.atEnd());
  file.readLine(line);
  require(line.empty() && file.atEnd());
  require(lopline::pendingFailure() == 0);
}

void checkCountAndSeek(FakeSystem& system, std::size_t capacity, const LineModel& model,
                       std::int64_t keepLines) {
  auto total = static_cast<std::int64_t>(model.lines.size());
  LineStarts starts(keepLines);
  LineFile file(system, capacity);
  file.bindName("f");
  file.openForReading();
  require(file.countLines(0, &starts) == total);
  std::int64_t skipped = std::max<std::int64_t>(total - keepLines, 0);
  lopline::LineStart start = starts.before(skipped);
  require(start.linesBefore <= skipped);
  file.openForReading();
  file.seekTo(start);
  for (std::int64_t line = start.linesBefore; line < skipped; ++line) file.skipLine();
  LineFile copy(system, capacity);
  copy.bindName("copy");
  copy.createForWriting();
  for (std::int64_t line = skipped; line < total; ++line) file.copyLineTo(copy);
  require(file.atEnd());
  copy.close();
  require(system.contents("copy") ==
          model.copied(static_cast<std::size_t>(skipped), model.lines.size()));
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
  lopline::clearPendingFailure();
  FakeSystem system;
  system.putFile("f", bytes);
  LineModel model(bytes);
  checkReadLine(system, capacity, model);
  checkCountAndSeek(system, capacity, model, keepLines);
  checkCountAndSeek(system, 128, model, keepLines);
  return 0;
}
