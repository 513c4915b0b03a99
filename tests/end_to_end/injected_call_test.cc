// Runs in which strace breaks or fails one chosen call of the real program: a user break
// (SIGINT, SIGQUIT) that lands inside a call at each step, and failures of the very last steps,
// after "not necessary" or the result line has been written. Each ends as the step says: the
// failure message after whatever status text shows, and the file as it was, put back by the run
// once it had moved it. A break that lands once the run's outcome is on disk changes nothing.
// Skipped where strace cannot run.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <sstream>

#include "tests/end_to_end/cause_lines.h"
#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/end_to_end/trace.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

const std::string name = "log.txt";

// 305 lines of 1000 bytes, of which 300 are kept: the first block of the new file (128 KiB)
// goes out before the copy shows its first percentage (after its 139th line).
const std::string wide = wideLines(1, 305, 1000);
const std::string tailKept = wideLines(6, 305, 1000);

const std::string fiveLines = numberedLines(1, 5);

struct InjectedCase {
  const char* title;
  std::string original;                // the file's bytes before the run
  std::vector<std::string> arguments;  // after the file name
  std::string onName;                  // calls on this name only are counted: name or temporary
  std::string injection;               // strace's inject= for those calls; more after a blank
  std::function<std::string()> output;
  int status;
  std::function<DiskSnapshot()> disk;
  std::function<void()> inChild = {};  // signal dispositions the program starts with
  uid_t owner = 0;                     // the file's owner and bits before the run
  mode_t bits = 0644;
  std::string errors = "";             // what standard error tells
  // The file keeps its name to the end, as where the file system can link it; else the run
  // renames it aside.
  bool keepsName = false;
};

const std::string broken = brokenOffLine(name);
std::string systemSays(const std::string& words) {
  return "lopline: " + name + ": " + words + "\n";
}

void PrintTo(const InjectedCase& row, std::ostream* out) { *out << row.title; }

class InjectedCallTest : public ::testing::TestWithParam<InjectedCase> {};

TEST_P(InjectedCallTest, EndsAsTheStepSays) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const InjectedCase& row = GetParam();
  ScratchDirectory directory;
  writeFile(directory / name, row.original);
  ASSERT_EQ(::chown((directory / name).c_str(), row.owner, 0), 0);
  ASSERT_EQ(::chmod((directory / name).c_str(), row.bits), 0);
  std::vector<std::string> arguments{name};
  arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
  TraceOptions trace{.straceOptions = callsOn(directory.path(), row.onName),
                     .limits = row.inChild};
  if (!row.keepsName) {
    std::vector<std::string> renamed = renamedOrder();
    trace.straceOptions.insert(trace.straceOptions.end(), renamed.begin(), renamed.end());
  }
  std::istringstream injections(row.injection);
  for (std::string injection; injections >> injection;) {
    trace.straceOptions.insert(trace.straceOptions.end(), {"-e", "inject=" + injection});
  }
  TracedRun traced = runTraced(directory.path(), arguments,
                               "read,write,lseek,close,unlinkat,renameat2,linkat,fchmod,fchown",
                               trace);
  EXPECT_EQ(traced.run.output, row.output()) << listed(traced.calls);
  EXPECT_EQ(traced.run.errors, row.errors);
  EXPECT_EQ(traced.run.status, row.status);
  expectSameDisk(snapshot(directory.path()), row.disk());
}

std::function<std::string()> text(std::string bytes) {
  return [bytes] { return bytes; };
}

std::function<DiskSnapshot()> disk(DiskSnapshot layout) {
  return [layout] { return layout; };
}

// Each step is broken once by Ctrl-C (SIGINT) and once by Ctrl-\ (SIGQUIT), with the same end.
const std::vector<InjectedCase> breakCases = [] {
  std::vector<InjectedCase> rows;
  auto add = [&rows](const char* interrupt, const char* quit, InjectedCase row) {
    for (auto [title, signal] : {std::pair{interrupt, ":signal=SIGINT"}, {quit, ":signal=SIGQUIT"}}) {
      rows.push_back(row);
      rows.back().title = title;
      rows.back().injection += signal;
      if (row.status != 0) rows.back().errors = broken;
    }
  };
  add("interruptWhileCounting", "quitWhileCounting",
      {.original = wide, .arguments = {"300"}, .onName = temporaryName,
       .injection = "read:when=1", .output = text(banner + analyzing(name) + failureLine),
       .status = 1, .disk = disk({{name, wide}})});
  add("interruptWhileGoingBackToTheStart", "quitWhileGoingBackToTheStart",
      {.original = wide, .arguments = {"300"}, .onName = temporaryName,
       .injection = "lseek:when=1", .output = text(banner + analyzing(name) + failureLine),
       .status = 1, .disk = disk({{name, wide}})});
  add("interruptWhileSkipping", "quitWhileSkipping",
      {.original = wide, .arguments = {"300"}, .onName = temporaryName,
       .injection = "lseek:when=2",
       .output = text(banner + analyzed(name) + tailStatus(name) + failureLine), .status = 1,
       .disk = disk({{name, wide}})});
  // The break lands in the write of the new file's first block: that block, written, goes with
  // the new file.
  add("interruptWhileCopying", "quitWhileCopying",
      {.original = wide, .arguments = {"300"}, .onName = name, .injection = "write:when=1",
       .output = text(banner + analyzed(name) + tailStatus(name) + failureLine), .status = 1,
       .disk = disk({{name, wide}})});
  add("interruptWhileCopyingInHeadMode", "quitWhileCopyingInHeadMode",
      {.original = wide, .arguments = {"300", "1"}, .onName = name, .injection = "write:when=1",
       .output = text(banner + analyzed(name) + headStatus(name) + failureLine), .status = 1,
       .disk = disk({{name, wide}})});
  // Before the former file is erased, a break still ends the run, and the file goes back.
  // The new file's stream is the last to close under the name: the first was a spare
  // descriptor of the former file, let go for the new file before anything moved.
  add("interruptJustBeforeTheEnd", "quitJustBeforeTheEnd",
      {.original = fiveLines, .arguments = {"2"}, .onName = name,
       .injection = "close:when=2",
       .output = text(tailOutput(name, "2", 3, {40, 100}) + failureLine), .status = 1,
       .disk = disk({{name, fiveLines}})});
  // Once the former file is erased, or put back, the run has done its work: a break that lands
  // in that last step changes nothing.
  add("interruptWhileErasingTheFormerFile", "quitWhileErasingTheFormerFile",
      {.original = fiveLines, .arguments = {"2"}, .onName = temporaryName,
       .injection = "unlinkat:when=1", .output = text(tailOutput(name, "2", 3, {40, 100})),
       .status = 0, .disk = disk({{name, numberedLines(4, 5)}})});
  add("interruptWhileErasingTheFormerFileInHeadMode",
      "quitWhileErasingTheFormerFileInHeadMode",
      {.original = fiveLines, .arguments = {"2", "1"}, .onName = temporaryName,
       .injection = "unlinkat:when=1", .output = text(headOutput(name, "2")), .status = 0,
       .disk = disk({{name, numberedLines(1, 2)}})});
  add("interruptWhilePuttingTheFileBack", "quitWhilePuttingTheFileBack",
      {.original = fiveLines, .arguments = {"5"}, .onName = temporaryName,
       .injection = "renameat2:when=2", .output = text(notNecessaryOutput(name)), .status = 0,
       .disk = disk({{name, fiveLines}})});
  return rows;
}();

INSTANTIATE_TEST_SUITE_P(UserBreaks, InjectedCallTest, ::testing::ValuesIn(breakCases),
                         [](const auto& info) { return std::string(info.param.title); });

// A request to stop and a hang-up end the run as a break does, and the file goes back; a run
// that was started with them ignored, as under nohup, goes on to the end.
const InjectedCase stoppedWhileCounting{
    .original = wide,
    .arguments = {"300"},
    .onName = temporaryName,
    .output = text(banner + analyzing(name) + failureLine),
    .status = 1,
    .disk = disk({{name, wide}}),
    .errors = broken};

InjectedCase signalled(const char* title, const char* signal, bool ignored) {
  InjectedCase row = stoppedWhileCounting;
  row.title = title;
  row.injection = std::string("read:when=1:signal=") + signal;
  if (!ignored) return row;
  int number = std::string(signal) == "SIGTERM" ? SIGTERM : SIGHUP;
  row.inChild = [number] { ::signal(number, SIG_IGN); };
  row.output = text(tailOutput(name, "300", 5, {48, 49, 65, 100, 100, 100}));
  row.status = 0;
  row.disk = disk({{name, tailKept}});
  row.errors = "";
  return row;
}

INSTANTIATE_TEST_SUITE_P(
    StopAndHangUp, InjectedCallTest,
    ::testing::Values(signalled("terminatedWhileCounting", "SIGTERM", false),
                      signalled("hungUpWhileCounting", "SIGHUP", false),
                      InjectedCase{.title = "terminatedWhileCopying",
                                   .original = wide,
                                   .arguments = {"300"},
                                   .onName = name,
                                   .injection = "write:when=1:signal=SIGTERM",
                                   .output = text(banner + analyzed(name) + tailStatus(name) +
                                                  failureLine),
                                   .status = 1,
                                   .disk = disk({{name, wide}}),
                                   .errors = broken},
                      InjectedCase{.title = "terminatedJustBeforeTheEnd",
                                   .original = fiveLines,
                                   .arguments = {"2"},
                                   .onName = name,
                                   .injection = "close:when=2:signal=SIGTERM",
                                   .output = text(tailOutput(name, "2", 3, {40, 100}) + failureLine),
                                   .status = 1,
                                   .disk = disk({{name, fiveLines}}),
                                   .errors = broken},
                      signalled("terminationIgnoredAsInherited", "SIGTERM", true),
                      signalled("hangUpIgnoredAsInherited", "SIGHUP", true)),
    [](const auto& info) { return std::string(info.param.title); });

// A read that fails in the middle of a line, after the new file's first block went out: the new
// file goes, and the file is as it was. 1100 lines of 1000 bytes, of which head mode keeps
// 1000: the count reads eight blocks, and the copy's second read fails, the first block of the
// new file written up to its 131st line. A line of 300 KiB: the count reads three blocks, the
// copy's first block goes out as the start of that line, and its second read fails.
const std::string thousandWide = wideLines(1, 1100, 1000);
const std::string longLine = std::string(300 * 1024, 'x') + "\r\nlast\r\n";

INSTANTIATE_TEST_SUITE_P(
    TornLines, InjectedCallTest,
    ::testing::Values(
        InjectedCase{.title = "readFailingInsideALineThatFitsABlock",
                     .original = thousandWide,
                     .arguments = {"1000", "1"},
                     .onName = temporaryName,
                     .injection = "read:error=EIO:when=10",
                     .output = text(banner + analyzed(name) + headStatus(name) + failureLine),
                     .status = 1,
                     .disk = disk({{name, thousandWide}}),
                     .errors = systemSays("Input/output error")},
        InjectedCase{.title = "readFailingInsideALineLongerThanABlock",
                     .original = longLine,
                     .arguments = {"1", "1"},
                     .onName = temporaryName,
                     .injection = "read:error=EIO:when=5",
                     .output = text(banner + analyzed(name) + headStatus(name) + failureLine),
                     .status = 1,
                     .disk = disk({{name, longLine}}),
                     .errors = systemSays("Input/output error")}),
    [](const auto& info) { return std::string(info.param.title); });

// What a host may refuse: a rename that cannot refuse to replace (a file system without the
// flag, a kernel without the call) is made with a link and an erase, undone when the erase
// fails; a new file that cannot be given the former one's owner or bits goes, and the file
// comes back.
INSTANTIATE_TEST_SUITE_P(
    HostRefusals, InjectedCallTest,
    ::testing::Values(
        InjectedCase{.title = "renameWithoutTheFlagOnTheFileSystem",
                     .original = fiveLines,
                     .arguments = {"2"},
                     .onName = temporaryName,
                     .injection = "renameat2:error=EINVAL",
                     .output = text(tailOutput(name, "2", 3, {40, 100})),
                     .status = 0,
                     .disk = disk({{name, numberedLines(4, 5)}})},
        InjectedCase{.title = "renameMissingFromTheKernelWhenNotNecessary",
                     .original = fiveLines,
                     .arguments = {"5"},
                     .onName = temporaryName,
                     .injection = "renameat2:error=ENOSYS",
                     .output = text(notNecessaryOutput(name)),
                     .status = 0,
                     .disk = disk({{name, fiveLines}})},
        InjectedCase{.title = "renameByLinkUndoneWhenTheOldNameCannotGo",
                     .original = fiveLines,
                     .arguments = {"2"},
                     .onName = name,
                     .injection = "renameat2:error=EINVAL unlinkat:error=EACCES:when=1",
                     .output = text(banner + failureLine),
                     .status = 1,
                     .disk = disk({{name, fiveLines}}),
                     .errors = systemSays("Permission denied")},
        // Root gives the new file another user's ownership; refused, the run is undone.
        InjectedCase{.title = "ownerRefusedToTheNewFile",
                     .original = fiveLines,
                     .arguments = {"2"},
                     .onName = name,
                     .injection = "fchown:error=EPERM",
                     .output = text(banner + failureLine),
                     .status = 1,
                     .disk = disk({{name, fiveLines}}),
                     .owner = nobody,
                     .errors = systemSays("Operation not permitted")},
        InjectedCase{.title = "accessRefusedToTheNewFile",
                     .original = fiveLines,
                     .arguments = {"2", "1"},
                     .onName = name,
                     .injection = "fchmod:error=EPERM",
                     .output = text(banner + failureLine),
                     .status = 1,
                     .disk = disk({{name, fiveLines}}),
                     .errors = systemSays("Operation not permitted")},
        // The set-group-ID bit comes after the last write; refused, the run is undone, with
        // the checks that keep a file someone else wrote to.
        InjectedCase{.title = "specialBitsRefusedToTheNewFile",
                     .original = fiveLines,
                     .arguments = {"2", "1"},
                     .onName = name,
                     .injection = "fchmod:error=EPERM:when=2",
                     .output = text(headOutput(name, "2") + failureLine),
                     .status = 1,
                     .disk = disk({{name, fiveLines}}),
                     .bits = 02640,
                     .errors = systemSays("Operation not permitted")}),
    [](const auto& info) { return std::string(info.param.title); });

INSTANTIATE_TEST_SUITE_P(
    LastSteps, InjectedCallTest,
    ::testing::Values(
        // The names are exchanged first: the former file is back, and the new one, which
        // cannot be erased, is kept aside: the temporary name holds only ever a former file.
        InjectedCase{.title = "erasingTheNewFileWhenNotNecessary",
                     .original = fiveLines,
                     .arguments = {"5"},
                     .onName = temporaryName,
                     .injection = "unlinkat:error=EACCES:when=1",
                     .output = [] { return notNecessaryOutput(name) + failureLine; },
                     .status = 1,
                     .disk = disk({{name, fiveLines}, {name + ".lopline-kept", ""}}),
                     .errors = systemSays("Permission denied; the file is back as it was, and "
                                          "the new file that the run made is kept aside as " +
                                          name + ".lopline-kept")},
        // A break that comes as the names are exchanged waits for the put-back, and ends the
        // run once the put-back has failed: as a break, with the kept file still named.
        InjectedCase{.title = "aBreakWhileTheNewFileCannotBeErased",
                     .original = fiveLines,
                     .arguments = {"5"},
                     .onName = temporaryName,
                     .injection = "renameat2:when=2:signal=SIGINT unlinkat:error=EACCES:when=1",
                     .output = [] { return notNecessaryOutput(name) + failureLine; },
                     .status = 1,
                     .disk = disk({{name, fiveLines}, {name + ".lopline-kept", ""}}),
                     .errors = broken.substr(0, broken.size() - 1) +
                               "; the file is back as it was, and the new file that the run "
                               "made is kept aside as " + name + ".lopline-kept\n"},
        InjectedCase{.title = "puttingTheFileBackWhenNotNecessary",
                     .original = fiveLines,
                     .arguments = {"5", "1"},
                     .onName = temporaryName,
                     .injection = "renameat2:error=EACCES:when=2",
                     .output = [] { return notNecessaryOutput(name) + failureLine; },
                     .status = 1,
                     .disk = disk({{name, fiveLines}}),
                     .errors = systemSays("Permission denied")},
        // Until the former file is erased the run can still be undone: the file goes back.
        InjectedCase{.title = "erasingTheTemporaryFileInTailMode",
                     .original = fiveLines,
                     .arguments = {"2"},
                     .onName = temporaryName,
                     .injection = "unlinkat:error=EACCES:when=1",
                     .output = [] { return tailOutput(name, "2", 3, {40, 100}) + failureLine; },
                     .status = 1,
                     .disk = disk({{name, fiveLines}}),
                     .errors = systemSays("Permission denied")},
        InjectedCase{.title = "erasingTheTemporaryFileInHeadMode",
                     .original = fiveLines,
                     .arguments = {"2", "1"},
                     .onName = temporaryName,
                     .injection = "unlinkat:error=EACCES:when=1",
                     .output = [] { return headOutput(name, "2") + failureLine; },
                     .status = 1,
                     .disk = disk({{name, fiveLines}}),
                     .errors = systemSays("Permission denied")}),
    [](const auto& info) { return std::string(info.param.title); });

// Where the file keeps its name: each call of its own steps failed or broken. Up to the
// exchange the file never left its name; after it, the run exchanges the names back. A break
// that lands in the last step, the exchange and the erase, changes nothing: the cut stands.
const std::string lastTwo = numberedLines(4, 5);
const std::string eio = "Input/output error";

InjectedCase keepingName(const char* title, std::vector<std::string> arguments,
                         std::string onName, std::string injection, std::string output,
                         int status, DiskSnapshot layout, std::string errors) {
  return {.title = title, .original = fiveLines, .arguments = std::move(arguments),
          .onName = std::move(onName), .injection = std::move(injection), .output = text(output),
          .status = status, .disk = disk(std::move(layout)), .errors = std::move(errors),
          .keepsName = true};
}

INSTANTIATE_TEST_SUITE_P(
    KeepingTheName, InjectedCallTest,
    ::testing::Values(
        keepingName("linkingAside", {"2"}, name, "linkat:error=EIO:when=1",
                    banner + failureLine, 1, {{name, fiveLines}}, systemSays(eio)),
        keepingName("namingTheNewFile", {"2"}, exchangeName, "linkat:error=EIO:when=1",
                    tailOutput(name, "2", 3, {40, 100}) + failureLine, 1, {{name, fiveLines}},
                    systemSays(eio)),
        keepingName("exchanging", {"2"}, exchangeName, "renameat2:error=EIO:when=1",
                    tailOutput(name, "2", 3, {40, 100}) + failureLine, 1, {{name, fiveLines}},
                    systemSays(eio)),
        keepingName("exchangingInHeadMode", {"2", "1"}, exchangeName,
                    "renameat2:error=EIO:when=1", headOutput(name, "2") + failureLine, 1,
                    {{name, fiveLines}}, systemSays(eio)),
        keepingName("droppingTheExchangeName", {"2"}, exchangeName, "unlinkat:error=EIO:when=1",
                    tailOutput(name, "2", 3, {40, 100}) + failureLine, 1, {{name, fiveLines}},
                    systemSays(eio)),
        keepingName("erasingTheFormerFile", {"2"}, temporaryName, "unlinkat:error=EIO:when=1",
                    tailOutput(name, "2", 3, {40, 100}) + failureLine, 1, {{name, fiveLines}},
                    systemSays(eio)),
        keepingName("interruptWhileExchanging", {"2"}, exchangeName,
                    "renameat2:when=1:signal=SIGINT", tailOutput(name, "2", 3, {40, 100}), 0,
                    {{name, lastTwo}}, ""),
        keepingName("interruptWhileErasingTheFormerFile", {"2"}, temporaryName,
                    "unlinkat:when=1:signal=SIGINT", tailOutput(name, "2", 3, {40, 100}), 0,
                    {{name, lastTwo}}, ""),
        keepingName("interruptWhileCounting", {"2"}, name, "read:when=1:signal=SIGINT",
                    banner + analyzing(name) + failureLine, 1, {{name, fiveLines}}, broken),
        keepingName("interruptWhenNotNecessary", {"5"}, temporaryName,
                    "unlinkat:when=1:signal=SIGINT", notNecessaryOutput(name), 0,
                    {{name, fiveLines}}, ""),
        keepingName("droppingTheTemporaryNameWhenNotNecessary", {"5"}, temporaryName,
                    "unlinkat:error=EIO:when=1", notNecessaryOutput(name) + failureLine, 1,
                    {{name, fiveLines}}, systemSays(eio))),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace lopline::testing
