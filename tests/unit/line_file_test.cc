// LineReader and LineWriter on the in-memory file system: the line rules of DOS text at the
// buffer's edges, read, skipped, counted and copied at the edge block sizes and checked against
// the line model; the block-wise writing of a disk stream and the per-write hand-over of a device
// stream, and every failure a stream can give itself, at the default 128-byte buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sys/failure.h"
#include "io/line_reader.h"
#include "text/line_starts.h"
#include "tests/support/fake_system.h"
#include "tests/support/line_model.h"
#include "tests/support/line_reader_access.h"
#include "tests/support/tail_copy.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;

const std::string inName = "in.txt";
const std::string outName = "out.txt";
const std::string endMark = "\x1A";
// The reader's buffer where a test names none: as small as standard output's, 128 bytes.
constexpr std::size_t readerCapacity = LineWriter::defaultCapacity;

std::string bytes(std::size_t count, char ch) { return std::string(count, ch); }

class LineFileTest : public ::testing::Test {
 protected:
  void SetUp() override { clearPendingFailure(); }
  void TearDown() override { clearPendingFailure(); }

  // Puts `contents` on the disk and opens `source` on it.
  void openSource(const std::string& contents) {
    fake.putFile(inName, contents);
    source.bindName(inName);
    source.openForReading();
    ASSERT_EQ(pendingFailure(), 0);
  }

  // Creates the file `target` writes to.
  void createTarget() {
    target.bindName(outName);
    target.createForWriting();
    ASSERT_EQ(pendingFailure(), 0);
  }

  // Standard output, on a console or redirected to a file.
  void createOutput(bool onConsole) {
    fake.outputIsDevice = onConsole;
    output.bindStandardHandle();
    output.createForWriting();
    ASSERT_EQ(pendingFailure(), 0);
  }

  // Every line up to atEnd, as lopline reads them.
  std::vector<std::string> readAll(LineReader& file) {
    std::vector<std::string> lines;
    std::string line;
    while (!atEnd(file) && lines.size() < 100000) {
      readLine(file, line);
      lines.push_back(line);
    }
    return lines;
  }

  FakeSystem fake;
  LineReader source{fake, readerCapacity};
  LineWriter target{fake};
  LineWriter output{fake};
};

// ---------------------------------------------------------------------------------------------
// Reading lines.

struct ReadCase {
  const char* label;
  std::string contents;
  std::vector<std::string> lines;
};

std::ostream& operator<<(std::ostream& out, const ReadCase& read) { return out << read.label; }

std::string tenLfLines() {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

const ReadCase readCases[] = {
    {"empty file", "", {}},
    {"only the end mark", "\x1A", {}},
    {"end mark first", endMark + "abc\r\n", {}},
    {"two CR LF lines", "first\r\nsecond\r\n", {"first", "second"}},
    {"lone CR ends a line", "a\rb\r", {"a", "b"}},
    {"one CR alone", "\r", {""}},
    {"empty lines", "\r\n\r\n", {"", ""}},
    {"300-character line", bytes(300, 'x') + "\r\nsecond\r\n", {bytes(255, 'x'), "second"}},
    {"256-character line", bytes(256, 'x') + "\r\nsecond\r\n", {bytes(255, 'x'), "second"}},
    {"exactly 255 characters", bytes(255, 'x') + "\r\nnext\r\n", {bytes(255, 'x'), "next"}},
    {"254 characters", bytes(254, 'x') + "\r\nnext", {bytes(254, 'x'), "next"}},
    {"line far longer than the buffer", bytes(1000, 'y') + "\rz", {bytes(255, 'y'), "z"}},
    {"long line, lone CR, inner LF, no last line end",
     bytes(1000, 'L') + "\r\nlone\rwith\nlf\r\nlast",
     {bytes(255, 'L'), "lone", "with\nlf", "last"}},
    {"end mark in the third of five lines",
     "one\r\ntwo\r\nthr" + endMark + "ee\r\nfour\r\nfive\r\n",
     {"one", "two", "thr"}},
    {"end mark right after a line end", "one\r\n\x1A\r\ntwo\r\n", {"one"}},
    {"end mark after a lone CR", "one\r\x1A\ntwo", {"one"}},
    {"end mark past the 255 characters of a line", bytes(300, 'x') + endMark + "\r\nmore",
     {bytes(255, 'x')}},
    {"end mark after 200 characters", bytes(200, 'a') + endMark + "rest\r\n", {bytes(200, 'a')}},
    {"ten lines ended by LF alone", tenLfLines(), {tenLfLines()}},
    {"LF-only file longer than a line", bytes(30, 'l') + "\n" + bytes(299, 'm') + "\n",
     {(bytes(30, 'l') + "\n" + bytes(299, 'm')).substr(0, 255)}},
    {"LF at the start", "\nab\r\n", {"\nab"}},
    {"last line without a line end", "a\r\nb", {"a", "b"}},
    {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
    {"LF CR", "a\n\rb", {"a\n", "b"}},
    {"LF CR LF", "a\n\r\nb", {"a\n", "b"}},
    {"CR LF LF", "a\r\n\nb", {"a", "\nb"}},
    {"NUL and high bytes are ordinary", std::string("a\0\xFF\xFE", 4) + "\r\n",
     {std::string("a\0\xFF\xFE", 4)}},
    {"CR as the 128th byte, LF as the 129th", bytes(127, 'x') + "\r\nnext",
     {bytes(127, 'x'), "next"}},
    {"CR as the 128th byte, LF as the 129th and last", bytes(127, 'x') + "\r\n", {bytes(127, 'x')}},
    {"CR as the 128th byte, LF as the 129th, then the end mark", bytes(127, 'x') + "\r\n\x1A",
     {bytes(127, 'x')}},
    {"CR as the 128th byte, CR as the 129th", bytes(127, 'x') + "\r\rnext",
     {bytes(127, 'x'), "", "next"}},
    {"CR as the 128th byte, end mark as the 129th", bytes(127, 'x') + "\r\x1A\nnext",
     {bytes(127, 'x')}},
    {"CR as the 128th byte, then the physical end", bytes(127, 'x') + "\r", {bytes(127, 'x')}},
    {"CR LF as the 127th and 128th bytes", bytes(126, 'x') + "\r\nnext",
     {bytes(126, 'x'), "next"}},
    {"LF as the 128th byte, CR as the 129th", bytes(127, 'x') + "\n\rnext",
     {bytes(127, 'x') + "\n", "next"}},
    {"CR as the 256th byte of a long line, LF as the 257th", bytes(255, 'x') + "\r\nnext",
     {bytes(255, 'x'), "next"}},
    {"end mark as the 129th byte", bytes(128, 'x') + "\x1A\r\nmore", {bytes(128, 'x')}},
};

// The buffer sizes every case is read at: a byte at a time, around the 128-byte edges the cases
// are built on, and the block size of the file being cut, which holds each case whole.
constexpr std::size_t edgeCapacities[] = {1, 2, 127, 128, 129, fileBlockSize};

class ReadLineTest : public LineFileTest, public ::testing::WithParamInterface<ReadCase> {
 protected:
  // The case's file opened through a stream of its own with a buffer of `capacity` bytes.
  std::unique_ptr<LineReader> sourceWith(std::size_t capacity) {
    auto file = std::make_unique<LineReader>(fake, capacity);
    file->bindName(inName);
    file->openForReading();
    return file;
  }

  // A fresh target file, written through a buffer of `capacity` bytes.
  std::unique_ptr<LineWriter> targetWith(std::size_t capacity) {
    fake.files.erase(outName);
    auto file = std::make_unique<LineWriter>(fake, capacity);
    file->bindName(outName);
    file->createForWriting();
    return file;
  }

  void SetUp() override {
    LineFileTest::SetUp();
    fake.putFile(inName, GetParam().contents);
  }
};

TEST_P(ReadLineTest, YieldsTheLines) {
  const ReadCase& read = GetParam();
  // The table's lines are those of the line model, as far as readLine delivers them.
  EXPECT_EQ(LineModel(read.contents).linesCutTo(lineLimit), read.lines);
  for (std::size_t capacity : edgeCapacities) {
    SCOPED_TRACE(std::to_string(capacity) + "-byte buffer");
    auto file = sourceWith(capacity);
    EXPECT_EQ(readAll(*file), read.lines);
    // At the end every further line is empty and nothing fails, also at an end mark.
    std::string line = "left over";
    readLine(*file, line);
    EXPECT_EQ(line, "");
    EXPECT_TRUE(atEnd(*file));
    EXPECT_EQ(pendingFailure(), 0);
  }
}

TEST_P(ReadLineTest, SkipLineMovesAsReadLineDoes) {
  const ReadCase& read = GetParam();
  for (std::size_t capacity : edgeCapacities) {
    SCOPED_TRACE(std::to_string(capacity) + "-byte buffer");
    auto file = sourceWith(capacity);
    // Skip every other line, read the rest.
    std::vector<std::string> kept;
    std::vector<std::string> expected;
    for (std::size_t i = 0; !atEnd(*file) && i < read.lines.size() + 1; ++i) {
      if (i % 2 == 0) {
        file->skipLine();
      } else {
        std::string line;
        readLine(*file, line);
        kept.push_back(line);
      }
    }
    for (std::size_t i = 1; i < read.lines.size(); i += 2) expected.push_back(read.lines[i]);
    EXPECT_EQ(kept, expected);
    EXPECT_TRUE(atEnd(*file));
    EXPECT_EQ(pendingFailure(), 0);
  }
}

// Copies every line up to the end of the text, one at a time; returns how many.
std::size_t copyEachLine(LineReader& source, LineWriter& target, std::size_t most) {
  std::size_t copied = 0;
  for (; !atEnd(source) && copied <= most; ++copied) source.copyLinesTo(target, 1);
  return copied;
}

// The way a cut goes through a file: some lines skipped, the rest copied whole, however long,
// each ended by CR LF, one at a time or in runs, and from an end mark on everything copied as it
// is.
TEST_P(ReadLineTest, SkipAndCopyCutAsTheLineModelSays) {
  const LineModel model(GetParam().contents);
  for (bool inRuns : {false, true}) {
    for (std::size_t capacity : edgeCapacities) {
      for (std::size_t skipped = 0; skipped <= model.lines.size(); ++skipped) {
        SCOPED_TRACE(std::to_string(capacity) + "-byte buffer, " + std::to_string(skipped) +
                     " lines skipped" + (inRuns ? ", copied in runs" : ""));
        auto source = sourceWith(capacity);
        auto target = targetWith(capacity);
        for (std::size_t i = 0; i < skipped; ++i) source->skipLine();
        std::size_t left = model.lines.size() - skipped;
        EXPECT_EQ(inRuns ? copyInRuns(*source, *target, left)
                         : copyEachLine(*source, *target, model.lines.size()),
                  left);
        EXPECT_TRUE(atEnd(*source));
        EXPECT_EQ(source->atEndMark(), !model.afterText.empty());
        if (source->atEndMark()) source->copyRestTo(*target);
        target->close();
        EXPECT_EQ(fake.contents(outName),
                  model.copied(skipped, model.lines.size()) + model.afterText);
        ASSERT_EQ(pendingFailure(), 0);
      }
    }
  }
}

TEST_P(ReadLineTest, CountsTheLines) {
  const ReadCase& read = GetParam();
  for (std::size_t capacity : edgeCapacities) {
    auto file = sourceWith(capacity);
    EXPECT_EQ(file->countLines(), static_cast<std::int64_t>(read.lines.size()))
        << capacity << "-byte buffer";
    EXPECT_EQ(pendingFailure(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadLineTest, ::testing::ValuesIn(readCases));

TEST_F(LineFileTest, AtEndConsumesNothing) {
  openSource("ab\r\ncd");
  EXPECT_FALSE(atEnd(source));
  EXPECT_FALSE(atEnd(source));
  std::string line;
  readLine(source, line);
  EXPECT_EQ(line, "ab");
  EXPECT_FALSE(atEnd(source));
  readLine(source, line);
  EXPECT_EQ(line, "cd");
  EXPECT_TRUE(atEnd(source));
}

TEST_F(LineFileTest, ReopenStartsAtTheFirstLineAgain) {
  openSource("one\r\ntwo\r\nthree\r\n");
  std::string line;
  readLine(source, line);
  readLine(source, line);
  ASSERT_EQ(line, "two");
  source.openForReading();
  ASSERT_EQ(pendingFailure(), 0);
  readLine(source, line);
  EXPECT_EQ(line, "one");
  // Through a close and a fresh open.
  EXPECT_EQ(fake.callCount(Call::close), 1);
  EXPECT_EQ(fake.callCount(Call::openForReading), 2);
}

TEST_F(LineFileTest, OpenOfAMissingNameFailsAndLeavesTheStreamClosed) {
  source.bindName("missing.txt");
  source.openForReading();
  EXPECT_EQ(pendingFailure(), failureNumberOf(ENOENT));
  EXPECT_NE(pendingFailure(), 0);
  clearPendingFailure();
  // Closed: neither reading nor open at all.
  std::string line = "left over";
  readLine(source, line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(pendingFailure(), notReadingFailure);
  clearPendingFailure();
  source.close();
  EXPECT_EQ(pendingFailure(), notOpenFailure);
}

TEST_F(LineFileTest, FailedReopenClosesTheOldHandleFirst) {
  openSource("one\r\n");
  fake.files.erase(inName);
  source.openForReading();
  EXPECT_EQ(pendingFailure(), failureNumberOf(ENOENT));
  EXPECT_EQ(fake.callCount(Call::close), 1);
  clearPendingFailure();
  source.close();
  EXPECT_EQ(pendingFailure(), notOpenFailure);
}

TEST_F(LineFileTest, FailedReadEndsTheLineAsThePhysicalEnd) {
  openSource(bytes(300, 'x') + "\r\nnext\r\n");
  fake.failCall(Call::read, 2, EIO);
  std::string line;
  readLine(source, line);
  EXPECT_EQ(line, bytes(128, 'x'));  // the first buffer fill, and no more
  EXPECT_EQ(pendingFailure(), failureNumberOf(EIO));
  EXPECT_TRUE(atEnd(source));
}

TEST_F(LineFileTest, ReadsDoNothingWhileAFailureIsPending) {
  openSource("one\r\ntwo\r\n");
  setPendingFailure(5);
  std::string line = "left over";
  readLine(source, line);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(atEnd(source));
  source.skipLine();
  EXPECT_EQ(source.countLines(), 0);
  EXPECT_EQ(pendingFailure(), 5);
  EXPECT_EQ(fake.callCount(Call::read), 0);
  clearPendingFailure();
  // Nothing moved.
  readLine(source, line);
  EXPECT_EQ(line, "one");
}

// ---------------------------------------------------------------------------------------------
// Writing.

TEST_F(LineFileTest, DiskStreamWritesWholeBlocks) {
  createTarget();
  const std::string hundred = bytes(100, 'a');
  for (int i = 0; i < 3; ++i) target.write(hundred);
  EXPECT_EQ(fake.contents(outName).size(), 256u);  // 44 bytes wait
  EXPECT_EQ(fake.callCount(Call::write), 2);
  target.flush();
  EXPECT_EQ(fake.contents(outName), hundred + hundred + hundred);
  EXPECT_EQ(fake.callCount(Call::write), 3);
  // With nothing waiting, a flush writes nothing.
  target.flush();
  EXPECT_EQ(fake.callCount(Call::write), 3);
  EXPECT_EQ(pendingFailure(), 0);
}

struct WholeLinesCase {
  const char* label;
  std::vector<std::size_t> lineWidths;  // text bytes of each line written, CR LF not counted
  std::vector<std::size_t> writeOuts;   // bytes of the write-outs before the flush
};

// A created file's full buffer goes out up to the end of its last whole line, the rest waiting
// for the next one: a run that ends meanwhile leaves no half line in the file. Only a line
// longer than the buffer goes out in parts.
TEST_F(LineFileTest, ACreatedFileGoesOutInWholeLines) {
  const WholeLinesCase cases[] = {
      {"threeLinesOfFifty", {48, 48, 48}, {100}},
      {"lineEndingExactlyAtTheBlock", {62, 62, 10}, {128}},
      {"crAtTheLastByteOfTheBlock", {62, 63, 10}, {64}},
      {"lineLongerThanTheBlock", {300, 10}, {128, 128}},
      {"longLineAfterAShortOne", {10, 300}, {12, 128, 128}},
  };
  for (const WholeLinesCase& row : cases) {
    SCOPED_TRACE(row.label);
    FakeSystem disk;
    LineWriter file(disk);
    file.bindName(outName);
    file.createForWriting();
    std::string expected;
    for (std::size_t width : row.lineWidths) {
      std::string line = bytes(width, static_cast<char>('a' + expected.size() % 26));
      file.writeLine(line);
      expected += line + "\r\n";
    }
    EXPECT_EQ(disk.callCount(Call::write), static_cast<int>(row.writeOuts.size()));
    std::size_t written = 0;
    for (std::size_t size : row.writeOuts) written += size;
    EXPECT_EQ(disk.contents(outName), expected.substr(0, written));
    file.flush();
    EXPECT_EQ(disk.contents(outName), expected);
    EXPECT_EQ(pendingFailure(), 0);
  }
}

TEST_F(LineFileTest, WriteLineEndsInCrLf) {
  createTarget();
  target.writeLine("abc");
  target.writeLine("");
  target.write('d');
  target.write("e");
  target.writeLine(bytes(127, 'f'));  // the CR fills the buffer, the LF starts the next
  target.close();
  EXPECT_EQ(fake.contents(outName), "abc\r\n\r\nde" + bytes(127, 'f') + "\r\n");
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_F(LineFileTest, DeviceStreamHandsOverEveryWrite) {
  createOutput(true);
  struct Step {
    void (*act)(LineWriter&);
    const char* shown;  // what the device holds right after the call
    int writes;         // system writes of the call
  };
  const Step steps[] = {
      {[](LineWriter& out) { out.write("Analyzing"); }, "Analyzing", 1},
      {[](LineWriter& out) { out.write('\b'); }, "Analyzing\b", 1},
      {[](LineWriter& out) { out.write('\b'); }, "Analyzing\b\b", 1},
      {[](LineWriter& out) { out.writeLine("done"); }, "Analyzing\b\bdone\r\n", 1},
      {[](LineWriter& out) { out.writeLine(""); }, "Analyzing\b\bdone\r\n\r\n", 1},
  };
  for (const Step& step : steps) {
    int before = fake.callCount(Call::write);
    step.act(output);
    EXPECT_EQ(fake.output, step.shown);
    EXPECT_EQ(fake.callCount(Call::write) - before, step.writes) << step.shown;
  }
  // A text longer than the buffer takes one write per buffer's worth.
  fake.output.clear();
  output.write(bytes(200, 'z'));
  EXPECT_EQ(fake.output, bytes(200, 'z'));
  EXPECT_EQ(fake.callCount(Call::write), 7);
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_F(LineFileTest, RedirectedOutputIsADiskStream) {
  createOutput(false);
  output.writeLine("banner");
  output.write('\b');
  EXPECT_EQ(fake.output, "");
  EXPECT_EQ(fake.callCount(Call::write), 0);
  output.close();
  EXPECT_EQ(fake.output, "banner\r\n\b");
  // The process's standard output is never released.
  EXPECT_EQ(fake.callCount(Call::close), 0);
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_F(LineFileTest, CreateDoesNotReplaceAnExistingFile) {
  fake.putFile(outName, "old contents");
  target.bindName(outName);
  target.createForWriting();
  EXPECT_EQ(pendingFailure(), failureNumberOf(EEXIST));
  EXPECT_NE(pendingFailure(), 0);
  EXPECT_EQ(fake.contents(outName), "old contents");
  clearPendingFailure();
  target.write("new");
  EXPECT_EQ(pendingFailure(), notWritingFailure);
  EXPECT_EQ(fake.contents(outName), "old contents");
}

TEST_F(LineFileTest, DestructionDropsWaitingBytes) {
  {
    LineWriter file(fake);
    file.bindName(outName);
    file.createForWriting();
    file.write("waiting");
  }
  EXPECT_EQ(fake.contents(outName), "");
  EXPECT_EQ(fake.callCount(Call::write), 0);
  EXPECT_EQ(fake.callCount(Call::close), 1);
}

TEST_F(LineFileTest, CloseWritesOutAndReleases) {
  createTarget();
  target.write("abc");
  target.close();
  EXPECT_EQ(fake.contents(outName), "abc");
  EXPECT_EQ(fake.callCount(Call::close), 1);
  target.write("more");
  EXPECT_EQ(pendingFailure(), notWritingFailure);
}

TEST_F(LineFileTest, FailedCloseStillClosesTheStream) {
  createTarget();
  target.write("abc");
  fake.failCall(Call::close, 1, EIO);
  target.close();
  EXPECT_EQ(pendingFailure(), failureNumberOf(EIO));
  EXPECT_EQ(fake.contents(outName), "abc");
  clearPendingFailure();
  target.close();
  EXPECT_EQ(pendingFailure(), notOpenFailure);
}

TEST_F(LineFileTest, WritesDoNothingWhileAFailureIsPending) {
  createTarget();
  target.write("abc");
  setPendingFailure(5);
  target.write("def");
  target.write('g');
  target.writeLine("hij");
  target.write(bytes(300, 'k'));
  EXPECT_EQ(fake.callCount(Call::write), 0);
  // flush and close act all the same, and leave the failure as it is.
  target.close();
  EXPECT_EQ(fake.contents(outName), "abc");
  EXPECT_EQ(pendingFailure(), 5);
}

TEST_F(LineFileTest, FailedWriteOutLosesItsBytes) {
  createTarget();
  fake.failCall(Call::write, 1, EIO);
  target.write(bytes(130, 'a'));
  EXPECT_EQ(pendingFailure(), failureNumberOf(EIO));
  clearPendingFailure();
  target.write("b");
  target.flush();
  EXPECT_EQ(fake.contents(outName), "b");
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_F(LineFileTest, FailedWriteLineAddsNoLineEnd) {
  createTarget();
  fake.failCall(Call::write, 1, EIO);
  target.writeLine(bytes(200, 'a'));  // the first block fails
  EXPECT_EQ(pendingFailure(), failureNumberOf(EIO));
  clearPendingFailure();
  target.flush();
  EXPECT_EQ(fake.contents(outName), "");
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_F(LineFileTest, PartialWriteOfRedirectedOutputFails) {
  createOutput(false);
  fake.outputRoom = 10;
  output.write(bytes(20, 'o'));
  EXPECT_EQ(pendingFailure(), 0);
  output.flush();
  EXPECT_EQ(pendingFailure(), partialWriteFailure);
  EXPECT_EQ(fake.output, bytes(10, 'o'));
}

TEST_F(LineFileTest, PartialWriteOfAFileFails) {
  fake.fileSizeLimit = 200;
  createTarget();
  const std::string hundred = bytes(100, 'a');
  target.write(hundred);
  target.write(hundred);
  EXPECT_EQ(pendingFailure(), 0);
  target.write(hundred);  // the second block finds room for 72 bytes only
  EXPECT_EQ(pendingFailure(), partialWriteFailure);
  EXPECT_EQ(fake.contents(outName).size(), 200u);
  EXPECT_EQ(fake.callCount(Call::write), 2);
}

TEST_F(LineFileTest, PartialWriteOfADeviceIsNotChecked) {
  createOutput(true);
  fake.outputRoom = 3;
  output.write("hello");
  EXPECT_EQ(pendingFailure(), 0);
  EXPECT_EQ(fake.output, "hel");
  output.write("x");  // no room at all: the system refuses
  EXPECT_EQ(pendingFailure(), failureNumberOf(ENOSPC));
}

// ---------------------------------------------------------------------------------------------
// Operations on a stream in the wrong state.

// Reading from a writer or writing to a reader does not compile. Each check is paired with one
// that the same operation compiles on the other stream, so that a misspelt check cannot pass.
template <class S>
constexpr bool canWrite = requires(S& s) { s.write(std::string_view{}); };
template <class S>
constexpr bool canWriteCharacter = requires(S& s) { s.write('x'); };
template <class S>
constexpr bool canWriteLine = requires(S& s) { s.writeLine(std::string_view{}); };
template <class S>
constexpr bool canFlush = requires(S& s) { s.flush(); };
template <class S>
constexpr bool canSkipLine = requires(S& s) { s.skipLine(); };
template <class S>
constexpr bool canCountLines = requires(S& s) { s.countLines(); };
template <class S>
constexpr bool canLookForTheEndMark = requires(S& s) { s.atEndMark(); };
template <class S>
constexpr bool canOpenForReading = requires(S& s) { s.openForReading(); };
template <class S>
constexpr bool canCreate = requires(S& s) { s.createForWriting(); };
static_assert(canWrite<LineWriter> && !canWrite<LineReader>);
static_assert(canWriteCharacter<LineWriter> && !canWriteCharacter<LineReader>);
static_assert(canWriteLine<LineWriter> && !canWriteLine<LineReader>);
static_assert(canFlush<LineWriter> && !canFlush<LineReader>);
static_assert(canSkipLine<LineReader> && !canSkipLine<LineWriter>);
static_assert(canCountLines<LineReader> && !canCountLines<LineWriter>);
static_assert(canLookForTheEndMark<LineReader> && !canLookForTheEndMark<LineWriter>);
static_assert(canOpenForReading<LineReader> && !canOpenForReading<LineWriter>);
static_assert(canCreate<LineWriter> && !canCreate<LineReader>);

// The streams of a misuse case.
struct Streams {
  LineReader& reader;
  LineWriter& writer;
  FakeSystem& fake;
};

struct MisuseCase {
  const char* label;
  void (*prepare)(Streams& streams);  // leaves a stream in some state
  void (*act)(Streams& streams);
  std::int16_t failure;
};

std::ostream& operator<<(std::ostream& out, const MisuseCase& misuse) {
  return out << misuse.label;
}

void leaveUnbound(Streams&) {}
void leaveClosed(Streams& s) {
  s.reader.bindName(inName);
  s.writer.bindName(outName);
}
void leaveReaderClosedAfterUse(Streams& s) {
  s.fake.putFile(inName, "one\r\n");
  s.reader.bindName(inName);
  s.reader.openForReading();
  s.reader.close();
}
void leaveWriterClosedAfterUse(Streams& s) {
  s.writer.bindName(outName);
  s.writer.createForWriting();
  s.writer.close();
}

void readOneLine(Streams& s) {
  std::string line = "left over";
  readLine(s.reader, line);
  EXPECT_EQ(line, "");
}

const MisuseCase misuseCases[] = {
    {"open unbound", leaveUnbound, [](Streams& s) { s.reader.openForReading(); }, unboundFailure},
    {"create unbound", leaveUnbound, [](Streams& s) { s.writer.createForWriting(); },
     unboundFailure},
    {"flush unbound", leaveUnbound, [](Streams& s) { s.writer.flush(); }, notOpenFailure},
    {"close unbound reader", leaveUnbound, [](Streams& s) { s.reader.close(); }, notOpenFailure},
    {"close unbound writer", leaveUnbound, [](Streams& s) { s.writer.close(); }, notOpenFailure},
    {"flush closed", leaveClosed, [](Streams& s) { s.writer.flush(); }, notOpenFailure},
    {"close closed reader", leaveClosed, [](Streams& s) { s.reader.close(); }, notOpenFailure},
    {"close closed writer", leaveClosed, [](Streams& s) { s.writer.close(); }, notOpenFailure},
    {"flush after close", leaveWriterClosedAfterUse, [](Streams& s) { s.writer.flush(); },
     notOpenFailure},
    {"close reader after close", leaveReaderClosedAfterUse, [](Streams& s) { s.reader.close(); },
     notOpenFailure},
    {"close writer after close", leaveWriterClosedAfterUse, [](Streams& s) { s.writer.close(); },
     notOpenFailure},
    {"readLine closed", leaveClosed, readOneLine, notReadingFailure},
    {"readLine after close", leaveReaderClosedAfterUse, readOneLine, notReadingFailure},
    {"skipLine closed", leaveClosed, [](Streams& s) { s.reader.skipLine(); }, notReadingFailure},
    {"countLines closed", leaveClosed, [](Streams& s) { EXPECT_EQ(s.reader.countLines(), 0); },
     notReadingFailure},
    {"atEndMark closed", leaveClosed, [](Streams& s) { EXPECT_FALSE(s.reader.atEndMark()); },
     notReadingFailure},
    {"write closed", leaveClosed, [](Streams& s) { s.writer.write("x"); }, notWritingFailure},
    {"write after close", leaveWriterClosedAfterUse, [](Streams& s) { s.writer.write('x'); },
     notWritingFailure},
    {"writeLine unbound", leaveUnbound, [](Streams& s) { s.writer.writeLine("x"); },
     notWritingFailure},
};

class MisuseTest : public LineFileTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(MisuseTest, FailsWithItsOwnNumber) {
  const MisuseCase& misuse = GetParam();
  Streams streams{source, target, fake};
  misuse.prepare(streams);
  ASSERT_EQ(pendingFailure(), 0);
  std::size_t calls = fake.log.size();
  misuse.act(streams);
  EXPECT_EQ(pendingFailure(), misuse.failure);
  EXPECT_EQ(fake.log.size(), calls) << "no call reaches the system";
}

INSTANTIATE_TEST_SUITE_P(WrongState, MisuseTest, ::testing::ValuesIn(misuseCases));

// ---------------------------------------------------------------------------------------------
// Copying, the end mark and what follows it.

// copyLinesTo and the end mark are checked on every file of the line-rule table above.

TEST_F(LineFileTest, CopyRestToCopiesFromTheEndMarkToThePhysicalEnd) {
  // The end mark as the 129th byte, and three buffers' worth behind it with more marks.
  std::string rest = endMark + bytes(150, 'r') + "\r\n\x1A\x1A" +
                     std::string("\0\xFF", 2) + bytes(250, 's');
  openSource(bytes(126, 'a') + "\r\n" + rest);
  createTarget();
  std::string line;
  EXPECT_FALSE(source.atEndMark());
  readLine(source, line);
  EXPECT_EQ(line, bytes(126, 'a'));
  EXPECT_TRUE(atEnd(source));
  EXPECT_TRUE(source.atEndMark());
  source.copyRestTo(target);
  target.close();
  EXPECT_EQ(fake.contents(outName), rest);
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_F(LineFileTest, NoEndMarkAtThePhysicalEnd) {
  openSource("one\r\n");
  createTarget();
  std::string line;
  readLine(source, line);
  EXPECT_TRUE(atEnd(source));
  EXPECT_FALSE(source.atEndMark());
  source.copyRestTo(target);
  target.close();
  EXPECT_EQ(fake.contents(outName), "");
  EXPECT_EQ(pendingFailure(), 0);
}

// ---------------------------------------------------------------------------------------------
// Counting and seeking.

TEST_F(LineFileTest, CountLinesStopsOnceTheLimitIsSeen) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\r\n";
  openSource(text);
  EXPECT_EQ(source.countLines(), 100);
  const std::int64_t limits[] = {1, 2, 10, 99, 100, 101, 1000};
  for (std::int64_t limit : limits) {
    source.openForReading();
    int reads = fake.callCount(Call::read);
    std::int64_t counted = source.countLines(limit);
    reads = fake.callCount(Call::read) - reads;
    if (limit > 100) {
      EXPECT_EQ(counted, 100) << "limit " << limit;
    } else {
      EXPECT_GE(counted, limit);
      EXPECT_LE(counted, 100);
    }
    // The first buffer holds 14 lines: a small limit reads no further.
    if (limit <= 10) {
      EXPECT_EQ(reads, 1) << "limit " << limit;
    }
  }
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_F(LineFileTest, CountLinesCountsFromWhereReadingStands) {
  openSource("one\r\ntwo\r\nthree\r\nfour");
  std::string line;
  readLine(source, line);
  readLine(source, line);
  EXPECT_EQ(source.countLines(), 2);
  EXPECT_TRUE(atEnd(source));
}

TEST_F(LineFileTest, SkipLinesEntersAtARecordedStart) {
  // The first line's CR is the 128th byte and its LF the 129th, so the start recorded in the
  // first buffer must still pass over an LF.
  const std::string first = bytes(127, 'x');
  std::string text = first + "\r\n" + "second\r\n";
  for (int i = 3; i <= 40; ++i) text += "line " + std::to_string(i) + (i % 3 ? "\r\n" : "\r");
  openSource(text);
  LineStarts starts(std::numeric_limits<std::int32_t>::max());
  source.noteLineStarts(starts);
  EXPECT_EQ(source.countLines(), 40);
  for (std::int64_t skip = 0; skip < 40; ++skip) {
    ASSERT_LE(starts.before(skip).linesBefore, skip);
    source.skipLines(skip);
    std::string line;
    readLine(source, line);
    std::string expected = skip == 0 ? first
                           : skip == 1 ? "second"
                                       : "line " + std::to_string(skip + 1);
    EXPECT_EQ(line, expected) << "after " << skip << " lines, from line "
                              << starts.before(skip).linesBefore;
  }
  // The start right behind the first buffer.
  LineStart start = starts.before(1);
  EXPECT_EQ(start.linesBefore, 1);
  EXPECT_EQ(start.offset, 128u);
  EXPECT_TRUE(start.lfMayFollow);
  EXPECT_EQ(pendingFailure(), 0);
}

// A pipe or a device could hold a run for ever or never end: it is not even read.
TEST_F(LineFileTest, AnythingButARegularFileIsRefusedAtOpenAndLeftClosed) {
  fake.putFile("pipe", "one\r\n");
  fake.files["pipe"]->regular = false;
  LineReader pipe(fake, readerCapacity);
  pipe.bindName("pipe");
  pipe.openForReading();
  EXPECT_EQ(pendingFailure(), notRegularFailure);
  EXPECT_EQ(fake.callCount(Call::read), 0);
  EXPECT_EQ(fake.callCount(Call::close), 1);
  clearPendingFailure();
  pipe.close();
  EXPECT_EQ(pendingFailure(), notOpenFailure);
}

TEST_F(LineFileTest, RewindStartsAtTheFirstLineAgainThroughTheSameHandle) {
  openSource("one\r\ntwo\r\nthree\r\n");
  std::string line;
  readLine(source, line);
  readLine(source, line);
  ASSERT_EQ(line, "two");
  source.rewind();
  ASSERT_EQ(pendingFailure(), 0);
  readLine(source, line);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(fake.callCount(Call::close), 0);
  EXPECT_EQ(fake.callCount(Call::openForReading), 1);
}

// A stream's block is no larger than the pages its file fills, and never above its capacity.
TEST(BlockForTest, FitsTheFileInWholePagesUpToTheCapacity) {
  struct Row {
    std::uint64_t size;
    std::size_t capacity;
    std::size_t block;
  };
  const Row rows[] = {
      {0, fileBlockSize, 4096},          {1, fileBlockSize, 4096},
      {4096, fileBlockSize, 4096},       {4097, fileBlockSize, 8192},
      {fileBlockSize, fileBlockSize, fileBlockSize},
      {fileBlockSize + 1, fileBlockSize, fileBlockSize},
      {1ULL << 40, fileBlockSize, fileBlockSize},
      {100000, 7, 7},                    {3, 128, 128},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(blockFor(row.size, row.capacity), row.block) << row.size << " " << row.capacity;
  }
}

// Both passes over a file that one read brings in whole are made from that read: counting,
// going back and skipping to the kept lines call the system no more. A file a byte wider than
// the block is read again from where its kept lines start.
TEST_F(LineFileTest, AFileThatOneReadTakesWholeIsReadOnce) {
  struct Row {
    std::size_t lines;
    int reads;
    int seeks;
  };
  const std::string line = std::string(98, 'x') + "\r\n";
  const std::size_t whole = fileBlockSize / line.size();
  for (const Row& row : {Row{1, 1, 0}, Row{20, 1, 0}, Row{whole, 1, 0}, Row{whole + 1, 3, 2}}) {
    SCOPED_TRACE(row.lines);
    std::string contents;
    for (std::size_t n = 0; n < row.lines; ++n) contents += line;
    fake.putFile("whole.log", contents);
    fake.calls.clear();
    LineReader file(fake, fileBlockSize);
    file.bindName("whole.log");
    file.openForReading();
    LineStarts starts(1);
    file.noteLineStarts(starts);
    ASSERT_EQ(file.countLines(), static_cast<std::int64_t>(row.lines));
    file.rewind();
    file.skipLines(static_cast<std::int64_t>(row.lines) - 1);
    LineWriter copy(fake, fileBlockSize);
    copy.bindName(outName);
    fake.files.erase(outName);
    copy.createForWriting();
    EXPECT_EQ(file.copyLinesTo(copy, 1), 1);
    copy.close();
    ASSERT_EQ(pendingFailure(), 0);
    EXPECT_EQ(fake.contents(outName), line);
    // The fake's counts run on across rows; its list of calls was emptied for this one.
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), Call::read), row.reads);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), Call::seek), row.seeks);
  }
}

}  // namespace
}  // namespace lopline::testing
