// Runs that fail on real kernel faults: each ends with message #oo2 after whatever status text
// is showing, and leaves the disk as it was: a run that had moved the file aside puts it back
// and leaves nothing under the temporary name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

#include "tests/end_to_end/cause_lines.h"
#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

// Where the program's standard output leads. With `file` the text is captured and compared; the
// others are places where a write fails, or, for `devNull`, where it succeeds and the text is
// lost, so a case with one of them gives no expected output.
enum class Output { file, devFull, devNull, closedPipe, closed };

// One run of the program and what it must leave behind. The cases name their members, which C++
// requires in the order of declaration; `inChild`, `output` and `expectedOutput` have defaults and
// may be left out. The expectations are functions, called after the run, so that large contents
// need not be held for each case and the error text can depend on the scratch directory's path.
struct FailureCase {
  const char* title;
  std::function<void(const Path&)> prepare;  // lays out the run's directory
  std::vector<std::string> arguments;
  std::function<void()> inChild = {};  // limits, in the program's process
  Output output = Output::file;
  std::function<std::string()> expectedOutput = {};  // for Output::file only
  // The exit status: 1 where the run fails and ends in the ordinary way, another number in the
  // cases where even the failure message cannot be written to a full or closed output, 0 for the
  // run that succeeds.
  int status;
  // The whole directory after the run, not just the file: a name missing here counts as a failure
  // when it is found.
  std::function<DiskSnapshot()> expectedDisk;
  // Standard error, from the run's directory as the run left it.
  std::function<std::string(const Path&)> expectedErrors;
};

// No file may grow beyond `bytes`; a write that would is cut short there, or fails.
std::function<void()> fileSizeLimit(rlim_t bytes) {
  // Meant for the program's process, not the test's, which must still write files of any size. An
  // ignored signal and a resource limit both last across exec, so the program starts with them.
  // With SIGXFSZ ignored, a write that starts at the limit returns an error rather than ending the
  // process.
  return [bytes] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The soft and the hard limit are the same, so a program without privileges cannot raise its
    // own limit again.
    struct rlimit limit {
      bytes, bytes
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
}

// The banner is 72 bytes: a standard output that can take 80 takes it whole and cuts the first
// 128-byte block short.
constexpr rlim_t outputLimit = 80;

// Small enough that every run below writes less than this to standard output, and less than any
// block of the new file.
constexpr rlim_t targetLimit = 4000;

const std::string fiveLines = numberedLines(1, 5);

// Turns a layout into a step that creates it. The layout is captured by copy, since the returned
// function runs long after the table that held it was built. Names are relative to the run's
// directory.
std::function<void(const Path&)> files(DiskSnapshot layout) {
  return [layout](const Path& directory) {
    for (const auto& [name, bytes] : layout) {
      // The same mark that the expected snapshots use for a directory, so one layout can serve
      // both as the start and as the expected end. A file with exactly these bytes therefore
      // cannot be laid out this way.
      if (bytes == "<directory>") {
        std::filesystem::create_directories(directory / name);
      } else {
        writeFile(directory / name, bytes);
      }
    }
  };
}

// Wraps a fixed snapshot in the form a case wants. It keeps its own copy for as long as the case
// lives; the case with the 3 MB file uses a lambda of its own to build the contents only when
// asked.
std::function<DiskSnapshot()> disk(DiskSnapshot layout) {
  return [layout] { return layout; };
}

// The same for the expected standard output, when it is known as the table is built.
std::function<std::string()> bytes(std::string output) {
  return [output] { return output; };
}

// An expected standard error that does not depend on where the run took place, so the directory is
// ignored. The text is compared whole: a second line, or a missing line end, fails the test.
std::function<std::string(const Path&)> errors(std::string line) {
  return [line](const Path&) { return line; };
}

// For the run that succeeds: anything at all on standard error is then a failure.
std::function<std::string(const Path&)> noErrors() { return errors(""); }

// The line about `name` that tells of the leftover temporary file in the run's directory.
std::function<std::string(const Path&)> leftoverErrors(const std::string& name) {
  // Built after the run because the line needs the path of the scratch directory, which does not
  // exist yet when the cases are written down.
  return [name](const Path& directory) { return leftoverLine(name, directory / temporaryName); };
}

// A whole line, ready to compare. The two constants after it are endings, to be put behind
// "lopline: " and the name of the file, or "standard output", that the failure is about.
const std::string fullDevice = "lopline: standard output: No space left on device\n";
const std::string notRegular = ": not a regular file: lopline cuts only regular files\n";
const std::string cutShort =
    ": a write took only part of its bytes: the disk is full, or a file size limit was "
    "reached\n";

// A directory named as the file.
const DiskSnapshot directoryAsFile{{"d", "<directory>"}, {"d/inside.txt", "inside\r\n"}};

// 55 lines of 1000 bytes, of which head mode keeps 50: 50000 bytes, written out only when the
// new file is flushed at the end.
const std::string headSource = wideLines(1, 55, 1000);

// 305 lines of 10000 bytes, of which tail mode keeps 300: the first block of the new file is
// written out long before the first percentage comes (at the 139th kept line).
std::string tailSource() { return wideLines(1, 305, 10000); }

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct instead of its
// title.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.title; }

// Has no state of its own: each case gets a fresh directory inside the test body.
class FailureTest : public ::testing::TestWithParam<FailureCase> {};

// Lays out the directory, prepares the program's standard output, runs it, then compares output,
// status, standard error and the directory's contents. These four checks are expectations, not
// assertions, so one that fails does not hide the others. Nothing is changed between the run and
// the snapshot, so what is compared is what the program left.
TEST_P(FailureTest, EndsWithTheFailureMessageAndLeavesWhatTheFailedStepLeft) {
  const FailureCase& failure = GetParam();
  ScratchDirectory directory;
  failure.prepare(directory.path());
  RunOptions options;
  options.inChild = failure.inChild;
  // -1 means that no pipe was made; the closing after the run relies on it.
  int pipeEnds[2] = {-1, -1};
  if (failure.output == Output::devFull) options.outputPath = "/dev/full";
  if (failure.output == Output::devNull) options.outputPath = "/dev/null";
  // Both ends close on exec, so the program does not hold stray copies of them; the copy that dup2
  // puts on descriptor 1 does not carry the flag and stays open. The reader is closed here, before
  // the program starts, so no process has it and the first write already finds the pipe broken.
  if (failure.output == Output::closedPipe) {
    // A pipe whose reader has gone before the program writes a byte.
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    ::close(pipeEnds[0]);
    int writer = pipeEnds[1];
    // The assignment below replaces the case's own step, which was stored in the options above. It
    // is copied here and called from the new one, so that a case could combine a closed pipe with
    // a limit.
    std::function<void()> limits = failure.inChild;
    options.inChild = [writer, limits] {
      ::dup2(writer, 1);
      // An empty function must not be called: it would throw std::bad_function_call.
      if (limits) limits();
    };
  }
  // Descriptor 1 is left free, and a new descriptor takes the lowest free number. The next file
  // the program opens could thus become its standard output and receive the banner; the
  // closed-output cases compare the disk to show that this does not happen.
  if (failure.output == Output::closed) {
    std::function<void()> limits = failure.inChild;
    options.inChild = [limits] {
      ::close(1);
      if (limits) limits();
    };
  }
  ProgramRun run = runLopline(directory.path(), failure.arguments, options);
  // Kept open until the run is over, because the child copies this descriptor after it has been
  // started.
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  // Elsewhere there is nothing captured to compare, and `expectedOutput` is empty in those cases,
  // so calling it would throw.
  if (failure.output == Output::file) {
    EXPECT_EQ(run.output, failure.expectedOutput());
  }
  EXPECT_EQ(run.status, failure.status);
  EXPECT_EQ(run.errors, failure.expectedErrors(directory.path()));
  // Also catches what a run forgot to take away: a remaining temporary name is reported as
  // unexpected, a file not put back as missing.
  expectSameDisk(snapshot(directory.path()), failure.expectedDisk());
}

// Runs refused before any work begins: standard output holds the banner and the failure message
// with no status text between, and the expected disk repeats the layout. The leftovers differ in
// the advice expected: a file, a further name of the same file, and a directory under the
// temporary name each have their own message. A name of 256 bytes is one more than the 255 that
// Linux file systems commonly allow in a single part of a path, tried both as the file and as a
// directory on the way. The titles become test names, so they must be unique within the group and
// hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    MovingAside, FailureTest,
    ::testing::Values(
        FailureCase{.title = "fileDoesNotExist",
                    .prepare = files({{"other.log", fiveLines}}),
                    .arguments = {"missing.log", "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"other.log", fiveLines}}),
                    .expectedErrors = errors("lopline: missing.log: No such file or directory\n")},
        FailureCase{.title = "directoryOnThePathDoesNotExist",
                    .prepare = files({{"log.txt", fiveLines}}),
                    .arguments = {"nowhere/log.txt", "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"log.txt", fiveLines}}),
                    .expectedErrors =
                        errors("lopline: nowhere/log.txt: No such file or directory\n")},
        FailureCase{
            .title = "temporaryFileLeftBehind",
            .prepare = files({{"log.txt", fiveLines}, {temporaryName, "left by a failed run\r\n"}}),
            .arguments = {"log.txt", "2"},
            .expectedOutput = bytes(banner + failureLine),
            .status = 1,
            .expectedDisk = disk({{"log.txt", fiveLines},
                                  {temporaryName, "left by a failed run\r\n"}}),
                    .expectedErrors = leftoverErrors("log.txt")},
        // Left by a run killed before the exchange where the file keeps its name: a further name
        // of the file itself, which alone may go.
        FailureCase{
            .title = "temporaryNameAFurtherNameOfTheFile",
            .prepare =
                [](const Path& directory) {
                  // Written out as a lambda because `files` can make directories and separate
                  // files, but not two names for one file.
                  writeFile(directory / "log.txt", fiveLines);
                  // Both names now lead to one inode. A snapshot shows this just as equal
                  // contents, so it is the expected message, not the expected disk, that tells
                  // this case from an ordinary leftover with the same bytes.
                  std::filesystem::create_hard_link(directory / "log.txt",
                                                    directory / temporaryName);
                },
            .arguments = {"log.txt", "2"},
            .expectedOutput = bytes(banner + failureLine),
            .status = 1,
            .expectedDisk = disk({{"log.txt", fiveLines}, {temporaryName, fiveLines}}),
            .expectedErrors = errors(
                "lopline: log.txt: '$tmp$tmp.666' beside it is a further name of this very file, "
                "which an earlier run in this directory gave it and was cut off before it could "
                "take it away; nothing was touched: remove that name, in that directory: rm -i "
                "'$tmp$tmp.666'\n")},
        // Left by a run killed where the file keeps its name: it never holds what must be kept.
        FailureCase{
            .title = "exchangeNameLeftBehind",
            .prepare = files({{"log.txt", fiveLines}, {exchangeName, "left by a killed run\r\n"}}),
            .arguments = {"log.txt", "2"},
            .expectedOutput = bytes(banner + failureLine),
            .status = 1,
            .expectedDisk = disk({{"log.txt", fiveLines},
                                  {exchangeName, "left by a killed run\r\n"}}),
            .expectedErrors = errors(
                "lopline: log.txt: '$tmp$tmp.667' beside it is what an earlier run in this "
                "directory left there when it was cut off, never anything that must be kept; "
                "nothing was touched: remove it, in that directory: rm -i '$tmp$tmp.667'\n")},
        FailureCase{.title = "temporaryDirectoryInTheWay",
                    .prepare = files({{"log.txt", fiveLines}, {temporaryName, "<directory>"}}),
                    .arguments = {"log.txt", "2", "1"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"log.txt", fiveLines}, {temporaryName, "<directory>"}}),
                    .expectedErrors = errors(
                        "lopline: log.txt: '$tmp$tmp.666' beside it, the name under which lopline "
                        "keeps the file while it works, is taken by something that is no file; "
                        "nothing was touched: move it away\n")},
        FailureCase{.title = "fileIsTheTemporaryNameItself",
                    .prepare = files({{temporaryName, fiveLines}}),
                    .arguments = {temporaryName, "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{temporaryName, fiveLines}}),
                    .expectedErrors = leftoverErrors(temporaryName)},
        FailureCase{.title = "nameLongerThanTheSystemAllows",
                    .prepare = files({{"log.txt", fiveLines}}),
                    .arguments = {std::string(256, 'n'), "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"log.txt", fiveLines}}),
                    .expectedErrors =
                        errors("lopline: " + std::string(256, 'n') + ": File name too long\n")},
        FailureCase{.title = "pathPartLongerThanTheSystemAllows",
                    .prepare = files({{"log.txt", fiveLines}}),
                    .arguments = {std::string(256, 'd') + "/log.txt", "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"log.txt", fiveLines}}),
                    .expectedErrors = errors("lopline: " + std::string(256, 'd') +
                                             "/log.txt: File name too long\n")},
        FailureCase{.title = "emptyName",
                    .prepare = files({{"log.txt", fiveLines}}),
                    .arguments = {"", "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"log.txt", fiveLines}}),
                    .expectedErrors = errors("lopline: '': No such file or directory\n")},
        FailureCase{.title = "currentDirectoryAsName",
                    .prepare = files({{"log.txt", fiveLines}}),
                    .arguments = {".", "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"log.txt", fiveLines}}),
                    .expectedErrors = errors("lopline: ." + notRegular)},
        FailureCase{.title = "fileNamedAsADirectory",
                    .prepare = files({{"log.txt", fiveLines}}),
                    .arguments = {"log.txt/", "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"log.txt", fiveLines}}),
                    .expectedErrors = errors("lopline: log.txt/: Not a directory\n")},
        FailureCase{.title = "nameEndingInASlash",
                    .prepare = files({{"logs", "<directory>"}, {"logs/x.log", fiveLines}}),
                    .arguments = {"logs/", "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"logs", "<directory>"}, {"logs/x.log", fiveLines}}),
                    .expectedErrors = errors("lopline: logs/: No such file or directory\n")}),
    [](const auto& info) { return std::string(info.param.title); });

// Only a regular file is cut. Anything else named as the file is refused before anything is
// moved or made: a symbolic link (whatever it points to: the link could be swapped for another
// between two looks), a named pipe (which would hold the run for ever), a socket, a directory.
std::function<void(const Path&)> withLink(const std::string& name, const std::string& target) {
  // The target is stored in the link as given, without being looked up. "real.log" is therefore
  // found beside the link, "nowhere.log" dangles, and "/dev/zero" leaves the directory altogether.
  return [name, target](const Path& directory) {
    // Made for each link, even one that points elsewhere, so each expected disk of these cases
    // lists it. Where the link does point to it, its five lines show that nothing was cut through
    // the link.
    writeFile(directory / "real.log", fiveLines);
    std::filesystem::create_symlink(target, directory / name);
  };
}

// Binding a Unix socket creates its name on the disk, and closing the descriptor does not remove
// it. What stays is a socket file with nobody listening, which is all the case needs.
void makeSocket(const Path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::string name = path.string();
  // At most one byte less than the array is copied, and the address was zeroed, so the name stays
  // terminated. The path must fit into `sun_path`, about a hundred bytes, or the socket would be
  // bound under a shortened name; the scratch directory therefore has to have a short path.
  name.copy(address.sun_path, sizeof address.sun_path - 1);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
}

// The marks in angle brackets are how a snapshot lists what is no regular file, so a link replaced
// by a file would show even if the contents agreed. Links and directories are tried in both modes.
// Two cases could otherwise run without end: /dev/zero never stops giving bytes, and opening a
// pipe for reading waits for a writer that never comes.
INSTANTIATE_TEST_SUITE_P(
    NotARegularFile, FailureTest,
    ::testing::Values(
        FailureCase{.title = "symbolicLinkToAFile",
                    .prepare = withLink("link.log", "real.log"),
                    .arguments = {"link.log", "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"link.log", "<symlink to real.log>"},
                                          {"real.log", fiveLines}}),
                    .expectedErrors = errors(symbolicLinkLine("link.log", "real.log"))},
        FailureCase{.title = "symbolicLinkToAFileInHeadMode",
                    .prepare = withLink("link.log", "real.log"),
                    .arguments = {"link.log", "2", "1"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"link.log", "<symlink to real.log>"},
                                          {"real.log", fiveLines}}),
                    .expectedErrors = errors(symbolicLinkLine("link.log", "real.log"))},
        FailureCase{.title = "danglingSymbolicLink",
                    .prepare = withLink("link.log", "nowhere.log"),
                    .arguments = {"link.log", "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"link.log", "<symlink to nowhere.log>"},
                                          {"real.log", fiveLines}}),
                    .expectedErrors = errors(symbolicLinkLine("link.log", "nowhere.log"))},
        FailureCase{.title = "symbolicLinkToAnEndlessDevice",
                    .prepare = withLink("zero.log", "/dev/zero"),
                    .arguments = {"zero.log", "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"zero.log", "<symlink to /dev/zero>"},
                                          {"real.log", fiveLines}}),
                    .expectedErrors = errors(symbolicLinkLine("zero.log", "/dev/zero"))},
        FailureCase{.title = "namedPipe",
                    .prepare = [](const Path& d) { ::mkfifo((d / "pipe.log").c_str(), 0644); },
                    .arguments = {"pipe.log", "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"pipe.log", "<fifo>"}}),
                    .expectedErrors = errors("lopline: pipe.log" + notRegular)},
        FailureCase{.title = "socket",
                    .prepare = [](const Path& d) { makeSocket(d / "socket.log"); },
                    .arguments = {"socket.log", "2", "1"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"socket.log", "<socket>"}}),
                    .expectedErrors = errors("lopline: socket.log" + notRegular)},
        FailureCase{.title = "directoryNamedAsTheFile",
                    .prepare = files(directoryAsFile),
                    .arguments = {"d", "2"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk(directoryAsFile),
                    .expectedErrors = errors("lopline: d" + notRegular)},
        FailureCase{.title = "directoryNamedAsTheFileInHeadMode",
                    .prepare = files(directoryAsFile),
                    .arguments = {"d", "2", "1"},
                    .expectedOutput = bytes(banner + failureLine),
                    .status = 1,
                    .expectedDisk = disk(directoryAsFile),
                    .expectedErrors = errors("lopline: d" + notRegular)}),
    [](const auto& info) { return std::string(info.param.title); });

// A file size limit met by the process as it starts, without SIGXFSZ ignored: the write that
// meets it fails and the run ends with the failure message, not by the signal.
std::function<void()> fileSizeLimitWithItsSignal(rlim_t bytes) {
  // Differs from `fileSizeLimit` just in leaving SIGXFSZ alone. Its default action ends the
  // process, so a run under this limit reaches its failure message only if the program itself
  // deals with the signal.
  return [bytes] {
    struct rlimit limit {
      bytes, bytes
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
}

// The limit of 4000 bytes is far below the 50000 that head mode keeps (50 lines of 1000) and the
// 3000000 that tail mode keeps (300 lines of 10000), while the status text stays under it, so it
// is the new file that fails. The source of 55000 bytes is itself over the limit: the program
// could not write it again, so it has to come back by its name, not by a copy. Head mode shows its
// complete output before the failure, as the new file is written out at the end; tail mode fails
// before any percentage.
INSTANTIATE_TEST_SUITE_P(
    WritingTheNewFile, FailureTest,
    ::testing::Values(
        FailureCase{.title = "fileSizeLimitWithItsSignalAtTheDefault",
                    .prepare = files({{"log.txt", headSource}}),
                    .arguments = {"log.txt", "50", "1"},
                    .inChild = fileSizeLimitWithItsSignal(targetLimit),
                    .expectedOutput = bytes(headOutput("log.txt", "50") + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"log.txt", headSource}}),
                    .expectedErrors = errors("lopline: log.txt" + cutShort)},
        FailureCase{.title = "fileSizeLimitAtTheFinalFlush",
                    .prepare = files({{"log.txt", headSource}}),
                    .arguments = {"log.txt", "50", "1"},
                    .inChild = fileSizeLimit(targetLimit),
                    .expectedOutput = bytes(headOutput("log.txt", "50") + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"log.txt", headSource}}),
                    .expectedErrors = errors("lopline: log.txt" + cutShort)},
        FailureCase{.title = "fileSizeLimitWhileCopying",
                    .prepare = [](const Path& d) { writeFile(d / "log.txt", tailSource()); },
                    .arguments = {"log.txt", "300"},
                    .inChild = fileSizeLimit(targetLimit),
                    .expectedOutput = bytes(banner + analyzed("log.txt") + tailStatus("log.txt") +
                                            failureLine),
                    .status = 1,
                    .expectedDisk = [] { return DiskSnapshot{{"log.txt", tailSource()}}; },
                    .expectedErrors = errors("lopline: log.txt" + cutShort)},
        // Moved aside beside the file, not into the current directory, and put back there.
        FailureCase{.title = "fileSizeLimitWithTheFileInAnotherDirectory",
                    .prepare = files({{"logs", "<directory>"}, {"logs/x.log", headSource}}),
                    .arguments = {"logs/x.log", "50", "1"},
                    .inChild = fileSizeLimit(targetLimit),
                    .expectedOutput = bytes(headOutput("logs/x.log", "50") + failureLine),
                    .status = 1,
                    .expectedDisk = disk({{"logs", "<directory>"}, {"logs/x.log", headSource}}),
                    .expectedErrors = errors("lopline: logs/x.log" + cutShort)}),
    [](const auto& info) { return std::string(info.param.title); });

INSTANTIATE_TEST_SUITE_P(
    StandardOutput, FailureTest,
    ::testing::Values(
        // Every write to a full device fails, the failure message and the report too: the
        // status is the failure number of the message's write (ENOSPC), and nothing was moved.
        FailureCase{.title = "fullDeviceWithoutArguments",
                    .prepare = files({{"log.txt", fiveLines}}),
                    .arguments = {},
                    .output = Output::devFull,
                    .status = 39,
                    .expectedDisk = disk({{"log.txt", fiveLines}}),
                    .expectedErrors = errors(fullDevice)},
        FailureCase{.title = "fullDeviceBeforeTheCut",
                    .prepare = files({{"log.txt", fiveLines}}),
                    .arguments = {"log.txt", "2"},
                    .output = Output::devFull,
                    .status = 39,
                    .expectedDisk = disk({{"log.txt", fiveLines}}),
                    .expectedErrors = errors(fullDevice)},
        FailureCase{.title = "nullDeviceTakesEverything",
                    .prepare = files({{"log.txt", fiveLines}}),
                    .arguments = {"log.txt", "2"},
                    .output = Output::devNull,
                    .status = 0,
                    .expectedDisk = disk({{"log.txt", numberedLines(4, 5)}}),
                    .expectedErrors = noErrors()},
        // The block comes up short while a status is written; the failure message then waits in
        // the emptied buffer, and its loss at the close changes nothing: status 1.
        FailureCase{.title = "outputCutShortWhileCutting",
                    .prepare = files({{"a.txt", fiveLines}}),
                    .arguments = {"a.txt", "1"},
                    .inChild = fileSizeLimit(outputLimit),
                    .expectedOutput = bytes((banner + analyzed("a.txt")).substr(0, outputLimit)),
                    .status = 1,
                    .expectedDisk = disk({{"a.txt", fiveLines}}),
                    .expectedErrors = errors("lopline: standard output" + cutShort)},
        FailureCase{.title = "outputCutShortByTheUsageLine",
                    .prepare = files({{"log.txt", fiveLines}}),
                    .arguments = {},
                    .inChild = fileSizeLimit(outputLimit),
                    .expectedOutput =
                        [] { return (banner + usageLine(programPath())).substr(0, outputLimit); },
                    .status = 1,
                    .expectedDisk = disk({{"log.txt", fiveLines}}),
                    .expectedErrors = errors("lopline: standard output" + cutShort)},
        // A closed pipe makes a failed write, not a death by SIGPIPE; the file goes back.
        FailureCase{
            .title = "closedPipeWhileCutting",
            .prepare = files({{"big.log", numberedLines(1, 1000)}}),
            .arguments = {"big.log", "10"},
            .output = Output::closedPipe,
            .status = 1,
            .expectedDisk = disk({{"big.log", numberedLines(1, 1000)}}),
                    .expectedErrors = errors("lopline: standard output: Broken pipe\n")},
        FailureCase{
            .title = "closedPipeInHeadMode",
            .prepare = files({{"big.log", numberedLines(1, 1000)}}),
            .arguments = {"big.log", "10", "1"},
            .output = Output::closedPipe,
            .status = 1,
            .expectedDisk = disk({{"big.log", numberedLines(1, 1000)}}),
                    .expectedErrors = errors("lopline: standard output: Broken pipe\n")},
        FailureCase{.title = "closedPipeWhenNotNecessary",
                    .prepare = files({{"big.log", fiveLines}}),
                    .arguments = {"big.log", "10"},
                    .output = Output::closedPipe,
                    .status = 1,
                    .expectedDisk = disk({{"big.log", fiveLines}}),
                    .expectedErrors = errors("lopline: standard output: Broken pipe\n")},
        // Started without a standard output (>&-): no file of the run takes its place, every
        // write fails as on a closed handle, from the banner on, and nothing is touched. The
        // status is the failure number of that write, as the message cannot be written either.
        FailureCase{.title = "closedOutputInTailMode",
                    .prepare = files({{"big.log", numberedLines(1, 1000)}}),
                    .arguments = {"big.log", "10"},
                    .output = Output::closed,
                    .status = 6,
                    .expectedDisk = disk({{"big.log", numberedLines(1, 1000)}}),
                    .expectedErrors = errors("lopline: standard output: Bad file descriptor\n")},
        FailureCase{.title = "closedOutputInHeadMode",
                    .prepare = files({{"big.log", numberedLines(1, 1000)}}),
                    .arguments = {"big.log", "10", "1"},
                    .output = Output::closed,
                    .status = 6,
                    .expectedDisk = disk({{"big.log", numberedLines(1, 1000)}}),
                    .expectedErrors = errors("lopline: standard output: Bad file descriptor\n")},
        FailureCase{.title = "closedOutputWhenNotNecessary",
                    .prepare = files({{"big.log", fiveLines}}),
                    .arguments = {"big.log", "10"},
                    .output = Output::closed,
                    .status = 6,
                    .expectedDisk = disk({{"big.log", fiveLines}}),
                    .expectedErrors = errors("lopline: standard output: Bad file descriptor\n")},
        FailureCase{.title = "closedPipeWithoutArguments",
                    .prepare = files({{"log.txt", fiveLines}}),
                    .arguments = {},
                    .output = Output::closedPipe,
                    .status = 1,
                    .expectedDisk = disk({{"log.txt", fiveLines}}),
                    .expectedErrors = errors("lopline: standard output: Broken pipe\n")}),
    [](const auto& info) { return std::string(info.param.title); });

// Two existing directories in which the test makes its scratch directories: one for the file to be
// cut, one to run the program in. The cases fill them by position, so swapping the two paths swaps
// the meaning.
struct FileSystemsCase {
  const char* title;
  Path fileParent;
  Path runParent;
};

// Gives the title instead of the raw bytes of the struct, as for the cases above.
void PrintTo(const FileSystemsCase& systems, std::ostream* out) { *out << systems.title; }

// Kept apart from the failing runs because these succeed, and because each needs two directories.
class OtherFileSystemTest : public ::testing::TestWithParam<FileSystemsCase> {};

// A file on another file system than the current directory is cut where it lies: the temporary
// file is made beside it, and the current directory never sees anything of the run.
TEST_P(OtherFileSystemTest, CutsTheFileWhereItLies) {
  const FileSystemsCase& systems = GetParam();
  // The places belong to the machine, not to the test, so a system without one of them skips the
  // case rather than failing it.
  if (!std::filesystem::is_directory(systems.fileParent) ||
      !std::filesystem::is_directory(systems.runParent)) {
    GTEST_SKIP() << "no " << systems.fileParent << " or " << systems.runParent;
  }
  ScratchDirectory fileDirectory(systems.fileParent);
  ScratchDirectory runDirectory(systems.runParent);
  struct stat fileSide {
  }, runSide{};
  // Asks about the scratch directories themselves, as they are where the files will lie. These are
  // assertions because the comparison below means nothing without both answers.
  ASSERT_EQ(::stat(fileDirectory.path().c_str(), &fileSide), 0);
  ASSERT_EQ(::stat(runDirectory.path().c_str(), &runSide), 0);
  // Equal device numbers mean one file system, for example when the temporary directory is itself
  // set to lie under /dev/shm. The case would then pass without testing what it is for.
  if (fileSide.st_dev == runSide.st_dev) GTEST_SKIP() << "both lie on one file system here";

  // A file that the run has no business with: it must still be there alone, with the same bytes,
  // after both runs.
  writeFile(runDirectory / "here.txt", "here\r\n");
  // The name carries the file's directory, since the program runs in the other one and would not
  // find a bare "log.txt" there.
  std::string name = (fileDirectory / "log.txt").string();
  for (bool head : {false, true}) {
    writeFile(fileDirectory / "log.txt", fiveLines);
    std::vector<std::string> arguments{name, "2"};
    // The third argument is what chooses head mode; without it the last lines are kept.
    if (head) arguments.push_back("1");
    ProgramRun run = runLopline(runDirectory.path(), arguments);
    EXPECT_EQ(run.output, head ? headOutput(name, "2") : tailOutput(name, "2", 3, {40, 100}));
    EXPECT_EQ(run.status, 0);
    // One name and nothing beside it: this checks the cut, 2 of 5 lines from the end the mode
    // keeps, and also that the temporary file made next to the log is gone.
    expectSameDisk(snapshot(fileDirectory.path()),
                   {{"log.txt", head ? numberedLines(1, 2) : numberedLines(4, 5)}});
    // The current directory is looked at after each mode, so a temporary file left here by either
    // run is caught.
    expectSameDisk(snapshot(runDirectory.path()), {{"here.txt", "here\r\n"}});
  }
}

// Both directions are tried, from memory to disk and back. /dev/shm is usually a file system in
// memory on Linux; the other place is whatever the environment names as the temporary directory,
// so whether the two really differ is decided in the test, not here.
INSTANTIATE_TEST_SUITE_P(Places, OtherFileSystemTest,
                         ::testing::Values(FileSystemsCase{"fileInMemoryRunOnDisk", "/dev/shm",
                                                           std::filesystem::temp_directory_path()},
                                           FileSystemsCase{"fileOnDiskRunInMemory",
                                                           std::filesystem::temp_directory_path(),
                                                           "/dev/shm"}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace lopline::testing
