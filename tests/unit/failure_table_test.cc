// Fails every operation of whole runs in turn, through the in-memory file system, and checks
// that each failure ends the run with the failure message and status 1 and leaves the disk as it
// was before the run: a run that had moved the file aside undoes its work. Where a call of the
// undo fails too, the former file lies whole under one of the two names, and the temporary name
// holds nothing else.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <cerrno>
#include <string>
#include <vector>

#include "app/program_run.h"
#include "text/kept_name.h"
#include "tests/support/fake_system.h"
#include "tests/support/many_lines.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;

const std::string fileName = "lines.txt";
const std::string temporary = "$tmp$tmp.666";
const std::string none = "<none>";
const std::string kept = fileName + ".lopline-kept";
const std::string keptLine =
    "lopline: " + fileName + ": the new file that the run made is kept aside as " + kept + ",";
const std::string brokenOff = "broken off by a break (Ctrl-C, Ctrl-\\, SIGTERM or SIGHUP)";

struct Scenario {
  const char* label;
  std::vector<std::string> arguments;  // after the file name
  int lines;
  bool deviceOutput;      // standard output a console rather than a file
  int renameRefusal = 0;  // renames refused so, and made with link and erase instead
  // Files without a name can be made: the file keeps its name to the end, the new one is
  // exchanged for it; else the file is renamed aside.
  bool keepsName = false;
};

std::ostream& operator<<(std::ostream& out, const Scenario& scenario) {
  return out << scenario.label;
}

const Scenario scenarios[] = {
    {"tail", {"10"}, 3000, false},
    {"tailHalf", {"1500"}, 3000, false},
    {"tailOnConsole", {"10"}, 3000, true},
    {"tailNearlyAll", {"2990"}, 3000, false},
    {"head", {"2000", "1"}, 3000, false},
    {"headNearlyAll", {"2950", "1"}, 3000, false},
    {"headOnConsole", {"3", "1"}, 3000, true},
    {"notNecessary", {"3000"}, 3000, false},
    {"notNecessaryOnConsole", {"4000", "1"}, 3000, true},
    {"tailWhereRenamesCannotRefuseToReplace", {"10"}, 3000, false, EINVAL},
    {"notNecessaryOnAKernelWithoutTheRename", {"3000"}, 3000, false, ENOSYS},
    {"tailKeepingTheName", {"10"}, 3000, false, 0, true},
    {"headKeepingTheName", {"2000", "1"}, 3000, false, 0, true},
    {"notNecessaryKeepingTheName", {"3000"}, 3000, false, 0, true},
    {"tailKeepingTheNameWhereNamesCannotBeExchanged", {"10"}, 3000, false, EINVAL, true},
};

struct CleanRun {
  int status;
  std::string errors;                            // standard error
  std::string result;                            // the file after the cut
  std::vector<Call> calls;                       // every call in order
  std::vector<std::string> log;                  // each call as the double tells it
  std::vector<std::vector<std::string>> before;  // {name, temporary} before each call
};

void prepare(FakeSystem& system, const Scenario& scenario, const std::string& original) {
  system.putFile(fileName, original);
  // An access control list and an attribute of the user's, which the new file takes over.
  system.files[fileName]->attributes = {{"system.posix_acl_access", "u:nobody:r"},
                                        {"user.origin", "server 7"}};
  system.outputIsDevice = scenario.deviceOutput;
  system.renameRefusal = scenario.renameRefusal;
  system.unnamedFiles = scenario.keepsName;
}

std::vector<std::string> argumentsOf(const Scenario& scenario) {
  std::vector<std::string> arguments{fileName};
  arguments.insert(arguments.end(), scenario.arguments.begin(), scenario.arguments.end());
  return arguments;
}

CleanRun runClean(const Scenario& scenario, const std::string& original) {
  FakeSystem system;
  prepare(system, scenario, original);
  system.watched = {fileName, temporary};
  int status = runProgram(argumentsOf(scenario), system);
  return {status, system.errors, system.contents(fileName), system.calls, system.log,
          system.before};
}

// Compares two file contents, telling where they part rather than printing them whole.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected, first "
         << "difference at byte " << at << " (" << actual.substr(0, 20) << "... vs "
         << expected.substr(0, 20) << "...)";
}

// Queries whose failure a run survives: the console test of standard output (then taken for a
// file), the read lease on the file (refused, the writers are looked for in /proc instead), and
// what the run reads of /proc (there is none here; not found, nothing is known).
bool survivable(Call call, int nth) {
  return call == Call::isCharacterDevice || (call == Call::setLease && nth == 1) ||
         call == Call::openSystemFile || call == Call::openKernelFile ||
         call == Call::listDirectory || call == Call::pathStatus;
}

// The run's last step on disk: its last erase, rename, exchange or sync of the directory. After
// it a break is ignored, and no break can come.
bool afterTheLastStep(const CleanRun& clean, std::size_t i) {
  for (std::size_t k = i; k < clean.calls.size(); ++k) {
    Call call = clean.calls[k];
    if (call == Call::erase || call == Call::rename || call == Call::exchange ||
        call == Call::syncDirectory) {
      return false;
    }
  }
  return true;
}

// Descriptors that the run no longer needs are released without a look at the answer: the
// places on the way to the directory, the directory as the run leaves its work, the spare ones
// and the new file's second one; so is the new file's lease once the cut is done, which the
// close ends as well. Their failure changes nothing; every other close is checked.
bool releaseOnly(Call call, const FakeSystem& system, int status, const CleanRun& clean) {
  return (call == Call::close || call == Call::setLease) && status == 0 &&
         system.contents(fileName) == clean.result && system.contents(temporary) == none;
}

// The last bytes of a redirected output go out as the run closes down, when a failure can no
// longer change anything.
bool finalWriteOut(const CleanRun& clean, std::size_t i) {
  return i + 1 == clean.calls.size() && clean.calls[i] == Call::write;
}

class FailureTable : public ::testing::TestWithParam<Scenario> {};

// From its exchange on, a put-back is the undo itself: when one of its calls fails, the undo
// cannot be made.
bool inThePutBack(const CleanRun& clean, std::size_t i) {
  auto exchange = std::find(clean.calls.begin(), clean.calls.end(), Call::exchange);
  return exchange != clean.calls.end() &&
         i >= static_cast<std::size_t>(exchange - clean.calls.begin());
}

// The file under its name after a run that failed at call i: the file as it was, until the
// former file is erased, after which the cut stands.
const std::string& expectedAfterFailure(const CleanRun& clean, std::size_t i,
                                        const std::string& original) {
  auto erased = std::find(clean.log.rbegin(), clean.log.rend(), "erase " + temporary);
  auto at = static_cast<std::size_t>(clean.log.rend() - erased) - 1;
  return erased != clean.log.rend() && i > at ? clean.result : original;
}

// What a run leaves that could not undo its work: the former file whole under one of the two
// names, and nothing else under the temporary name.
void expectFormerFileWhole(const FakeSystem& system, const std::string& original) {
  const std::string name = system.contents(fileName);
  const std::string temp = system.contents(temporary);
  EXPECT_TRUE(name == original || temp == original) << "the former file lies under a name";
  EXPECT_TRUE(temp == none || temp == original) << "the temporary name holds the former file";
}

void expectFailureEnd(int status, const FakeSystem& system) {
  EXPECT_EQ(status, 1);
  ASSERT_GE(system.output.size(), failureLine.size());
  EXPECT_EQ(system.output.substr(system.output.size() - failureLine.size()), failureLine);
}

void failEachCall(const Scenario& scenario, int error) {
  const std::string original = manyLines(scenario.lines);
  CleanRun clean = runClean(scenario, original);
  ASSERT_EQ(clean.status, 0);
  EXPECT_EQ(clean.errors, "");
  int counts[FakeSystem::callKinds] = {};
  for (std::size_t i = 0; i < clean.calls.size(); ++i) {
    Call call = clean.calls[i];
    int nth = ++counts[static_cast<int>(call)];
    if (survivable(call, nth) || finalWriteOut(clean, i)) continue;
    if (error == EINTR && afterTheLastStep(clean, i)) continue;
    SCOPED_TRACE(std::string(FakeSystem::nameOf(call)) + " #" + std::to_string(nth) +
                 (error == EINTR ? " (user break)" : ""));
    FakeSystem system;
    prepare(system, scenario, original);
    system.failCall(call, nth, error);
    int status = runProgram(argumentsOf(scenario), system);
    if (error != EINTR && releaseOnly(call, system, status, clean)) continue;
    expectFailureEnd(status, system);
    // One line on standard error, after the message: the system's words for the failed call,
    // or the break, about the file, or about standard output when its write failed.
    // A new file kept aside, where the failed call kept the run from telling that nobody else
    // had it, is told as kept.
    bool ofOutput = clean.log[i] == "write <output>" && error != EINTR;
    std::string line = "lopline: " + (ofOutput ? "standard output" : fileName) + ": " +
                       (error == EINTR ? brokenOff : "Input/output error") + "\n";
    if (system.exists(kept) && system.errors.starts_with(keptLine)) line = system.errors;
    // Where the put-back itself failed, the line goes on to tell where each file is.
    if (inThePutBack(clean, i) && system.errors.starts_with(line.substr(0, line.size() - 1) + "; ")) {
      EXPECT_EQ(std::count(system.errors.begin(), system.errors.end(), '\n'), 1);
      line = system.errors;
    }
    EXPECT_EQ(system.errors, line);
    // Whatever ended the run, a new file kept aside is named.
    if (system.exists(kept)) {
      EXPECT_NE(system.errors.find(kept), std::string::npos)
          << "the kept file is not named";
    }
    if (inThePutBack(clean, i)) {
      expectFormerFileWhole(system, original);
    } else {
      // The run's work is undone: the disk is as it was before the run, or after the cut once
      // the former file is gone.
      EXPECT_TRUE(sameBytes(system.contents(fileName), expectedAfterFailure(clean, i, original)));
      EXPECT_EQ(system.contents(temporary), none);
      EXPECT_FALSE(system.exists(kept)) << system.contents(kept).size() << " bytes kept";
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// The calls that a run which failed at `failed` makes to undo its work: those after it, up to
// the first release of a descriptor or write of the message.
std::vector<std::size_t> undoCalls(const FakeSystem& system, std::size_t failed) {
  std::vector<std::size_t> undo;
  for (std::size_t k = failed + 1; k < system.calls.size(); ++k) {
    if (system.calls[k] == Call::close || system.calls[k] == Call::write) break;
    undo.push_back(k);
  }
  return undo;
}

int nthOfItsKind(const std::vector<Call>& calls, std::size_t k) {
  return static_cast<int>(std::count(calls.begin(),
                                     calls.begin() + static_cast<std::ptrdiff_t>(k) + 1, calls[k]));
}

TEST_P(FailureTable, EveryFailedCallEndsTheRunAndLosesNothing) { failEachCall(GetParam(), EIO); }

TEST_P(FailureTable, AUserBreakAtEveryCallEndsTheRunAndLosesNothing) {
  failEachCall(GetParam(), EINTR);
}

// A call of the undo fails too, after each failed call of the run that moved the file: the
// undo stops there, and the run ends as the first failure made it end. A failed call of a
// put-back is a failed call of the undo already.
TEST_P(FailureTable, AFailedCallOfTheUndoLeavesTheFormerFileWhole) {
  const std::string original = manyLines(GetParam().lines);
  CleanRun clean = runClean(GetParam(), original);
  int counts[FakeSystem::callKinds] = {};
  for (std::size_t i = 0; i < clean.calls.size(); ++i) {
    Call call = clean.calls[i];
    int nth = ++counts[static_cast<int>(call)];
    if (survivable(call, nth) || finalWriteOut(clean, i) || inThePutBack(clean, i)) continue;
    FakeSystem first;
    prepare(first, GetParam(), original);
    first.failCall(call, nth, EIO);
    if (runProgram(argumentsOf(GetParam()), first) != 1 || first.calls.size() <= i) continue;
    for (std::size_t k : undoCalls(first, i)) {
      Call undoCall = first.calls[k];
      int undoNth = nthOfItsKind(first.calls, k);
      SCOPED_TRACE(std::string(FakeSystem::nameOf(call)) + " #" + std::to_string(nth) +
                   ", then " + FakeSystem::nameOf(undoCall) + " #" + std::to_string(undoNth));
      FakeSystem system;
      prepare(system, GetParam(), original);
      system.failCall(call, nth, EIO);
      system.failCall(undoCall, undoNth, EIO);
      expectFailureEnd(runProgram(argumentsOf(GetParam()), system), system);
      expectFormerFileWhole(system, original);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_P(FailureTable, TheSurvivableQueriesChangeNothingWhenTheyFail) {
  const std::string original = manyLines(GetParam().lines);
  CleanRun clean = runClean(GetParam(), original);
  for (Call call : {Call::isCharacterDevice, Call::setLease}) {
    FakeSystem system;
    prepare(system, GetParam(), original);
    system.failCall(call, 1, EIO);
    EXPECT_EQ(runProgram(argumentsOf(GetParam()), system), 0);
    EXPECT_TRUE(sameBytes(system.contents(fileName), clean.result));
    EXPECT_EQ(system.contents(temporary), none);
  }
}

// Someone else swaps a name for a file of their own just before each call in turn. The run
// may cut whichever file it opened, but it never erases a file that is not the one it holds and
// moves one only in the rename that the swap raced, after which it stops; the former file, or
// the finished cut, always lies under some name. The system has no erase that holds only for a
// given file, so a swap in the instant between the last look and the erase itself is not
// tried (the new file's lease is read in that instant too, to come as near to the erase as
// possible): whoever can make it can erase that file anyway.
TEST_P(FailureTable, ANameSwappedBeforeAnyCallIsNeverMovedOrErasedAndNothingIsLost) {
  const std::string original = manyLines(GetParam().lines);
  CleanRun clean = runClean(GetParam(), original);
  int counts[FakeSystem::callKinds] = {};
  for (std::size_t i = 0; i < clean.calls.size(); ++i) {
    Call call = clean.calls[i];
    int nth = ++counts[static_cast<int>(call)];
    bool beforeErase = i + 1 < clean.calls.size() && clean.calls[i + 1] == Call::erase;
    if (call == Call::erase || (call == Call::getLease && beforeErase)) continue;
    for (std::size_t k = 0; k < 2; ++k) {
      if (clean.before[i][k] == none) continue;
      const std::string& swapped = k == 0 ? fileName : temporary;
      SCOPED_TRACE(swapped + " swapped before " + clean.log[i] + " (#" + std::to_string(nth) +
                   ")");
      FakeSystem system;
      prepare(system, GetParam(), original);
      system.swapBeforeCall(call, nth, swapped);
      int status = runProgram(argumentsOf(GetParam()), system);
      if (status != 0) {
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(system.output.ends_with(failureLine));
      }
      bool kept = false;
      bool impostorKept = false;
      for (const auto& [name, file] : system.files) {
        kept = kept || file->bytes == original || (status == 0 && file->bytes == clean.result);
        impostorKept = impostorKept || file->bytes == "impostor";
      }
      EXPECT_TRUE(impostorKept) << "the other file was erased";
      if (system.contents(swapped) != "impostor") {
        EXPECT_EQ(status, 1);
      }
      EXPECT_TRUE(kept) << "neither the former file nor the cut lies under any name";
      if (::testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, FailureTable, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.label); });

// Files that are refused before anything is moved or made: anything but a regular file, and a
// file that another process holds open for writing, whose next lines would go to the erased file.
TEST(FailureTableStart, RefusedFilesAreLeftUntouched) {
  const std::pair<const char*, void (*)(FakeSystem::File&)> refusals[] = {
      {"notARegularFile", [](FakeSystem::File& file) { file.regular = false; }},
      {"openForWritingElsewhere", [](FakeSystem::File& file) { file.writtenElsewhere = true; }},
  };
  for (const auto& [label, make] : refusals) {
    SCOPED_TRACE(label);
    FakeSystem system;
    system.putFile(fileName, manyLines(10));
    make(*system.files[fileName]);
    EXPECT_EQ(runProgram({fileName, "3"}, system), 1);
    EXPECT_TRUE(system.output.ends_with(failureLine));
    EXPECT_EQ(system.contents(fileName), manyLines(10));
    EXPECT_EQ(system.contents(temporary), none);
    EXPECT_EQ(system.callCount(Call::rename), 0);
    EXPECT_EQ(system.callCount(Call::createExclusive), 0);
  }
}

// A file in another directory is moved aside within that directory, and its new file is made
// and synced there.
TEST(FailureTableStart, TheTemporaryFileLiesBesideTheFile) {
  FakeSystem system;
  system.putFile("logs/" + fileName, manyLines(30));
  system.putFile(temporary, "another run's file");
  EXPECT_EQ(runProgram({"logs/" + fileName, "10"}, system), 0);
  EXPECT_NE(std::find(system.log.begin(), system.log.end(),
                      "rename logs/" + fileName + " -> logs/" + temporary),
            system.log.end());
  EXPECT_NE(std::find(system.log.begin(), system.log.end(), "syncDirectory logs/"),
            system.log.end());
  EXPECT_EQ(system.contents(temporary), "another run's file");
  EXPECT_EQ(system.contents("logs/" + temporary), none);
}

// Where each call of a run lies in its log: the first and the last of its kind.
struct CallLog {
  const std::vector<std::string>& log;
  std::ptrdiff_t first(const std::string& call) const {
    return std::find(log.begin(), log.end(), call) - log.begin();
  }
  std::ptrdiff_t last(const std::string& call) const {
    return log.rend() - std::find(log.rbegin(), log.rend(), call) - 1;
  }
  std::ptrdiff_t firstAfter(std::ptrdiff_t from, const std::string& call) const {
    return std::find(log.begin() + from + 1, log.end(), call) - log.begin();
  }
};

// The new file takes over the former one's access and extended attributes while it is empty, and
// the set-user-ID, set-group-ID and sticky bits after the last write, which would clear them: it
// is at no moment more open than the former file was, nor less.
TEST(NewFile, TakesTheAttributesAtOnceAndTheSpecialBitsAfterTheLastWrite) {
  FakeSystem system;
  system.putFile(fileName, manyLines(3000), 02640);
  system.files[fileName]->attributes = {{"system.posix_acl_access", "u:nobody:r"},
                                        {"trusted.mark", "root's"},
                                        {"user.origin", "server 7"}};
  ASSERT_EQ(runProgram({fileName, "10"}, system), 0);
  const FakeSystem::File& cut = *system.files.at(fileName);
  EXPECT_EQ(cut.mode.permissions, 02640u);
  // The trusted. name is not for a plain user to set: left out, and the cut goes on.
  EXPECT_EQ(cut.attributes, (std::map<std::string, std::string>{
                                {"system.posix_acl_access", "u:nobody:r"},
                                {"user.origin", "server 7"}}));
  CallLog calls{system.log};
  auto firstWrite = calls.first("write " + fileName);
  auto lastWrite = calls.last("write " + fileName);
  EXPECT_LT(calls.first("changeOwner " + fileName),
            calls.first("setAttribute " + fileName + " system.posix_acl_access"));
  EXPECT_LT(calls.first("setAttribute " + fileName + " system.posix_acl_access"),
            calls.first("setPermissions " + fileName));
  EXPECT_LT(calls.first("setPermissions " + fileName),
            calls.first("setAttribute " + fileName + " user.origin"));
  EXPECT_LT(calls.first("setAttribute " + fileName + " user.origin"), firstWrite);
  EXPECT_LT(lastWrite, calls.last("setPermissions " + fileName));
  EXPECT_LT(calls.last("setPermissions " + fileName), calls.first("sync " + fileName));
}

// A new file takes no access control list from its directory: where the former file had none,
// one that the new file was given at its creation goes before it gets its bits.
TEST(NewFile, AnInheritedAccessListIsRemoved) {
  FakeSystem system;
  system.putFile(fileName, manyLines(3000), 0640);
  system.beforeCall(Call::duplicate, 3, [](FakeSystem& fake) {
    fake.files.at(fileName)->attributes["system.posix_acl_access"] = "u:nobody:rwx";
  });
  ASSERT_EQ(runProgram({fileName, "10"}, system), 0);
  const FakeSystem::File& cut = *system.files.at(fileName);
  EXPECT_EQ(cut.attributes.count("system.posix_acl_access"), 0u);
  EXPECT_EQ(cut.mode.permissions, 0640u);
  CallLog calls{system.log};
  EXPECT_LT(calls.first("removeAttribute " + fileName + " system.posix_acl_access"),
            calls.first("setPermissions " + fileName));
}

struct Interference {
  const char* label;
  std::vector<std::string> arguments;
  Call call;  // done just before the nth call of this kind
  int nth;
  std::function<void(FakeSystem&)> deed;
  bool newFileWritten = false;  // the deed wrote to the new file
};

std::ostream& operator<<(std::ostream& out, const Interference& interference) {
  return out << interference.label;
}

void appendTo(FakeSystem& system, const std::string& name, const std::string& bytes) {
  system.files.at(name)->bytes += bytes;
  ++system.files.at(name)->changes;
}

class LiveWriterTest : public ::testing::TestWithParam<Interference> {};

// Someone writes to, or cuts short, one of the two files while the run copies or before it
// ends. The run notices before it erases anything, stops with the failure message and undoes its
// work: the former file, with whatever was done to it, goes back under its name, and a new file
// that someone else wrote to is kept aside, never erased. Every line written by either is still
// on disk, and no line of the new file is made up.
TEST_P(LiveWriterTest, EndsWithBothFilesKept) {
  const Interference& interference = GetParam();
  const std::string original = manyLines(3000);
  FakeSystem system;
  system.putFile(fileName, original);
  system.beforeCall(interference.call, interference.nth, interference.deed);
  std::vector<std::string> arguments{fileName};
  arguments.insert(arguments.end(), interference.arguments.begin(), interference.arguments.end());
  EXPECT_EQ(runProgram(arguments, system), 1);
  EXPECT_TRUE(system.output.ends_with(failureLine));
  EXPECT_EQ(system.contents(temporary), none);
  EXPECT_EQ(system.exists(kept), interference.newFileWritten);
  EXPECT_NE(system.contents(fileName), none);
  EXPECT_EQ(system.contents(fileName).find(std::string(1, '\0')), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Interferences, LiveWriterTest,
    ::testing::Values(
        Interference{"lineAppendedToTheFormerFileWhileCopying", {"10"}, Call::write, 2,
                     [](FakeSystem& s) { appendTo(s, temporary, "late line\r\n"); }},
        Interference{"lineAppendedToTheFormerFileInHeadMode", {"10", "1"}, Call::sync, 1,
                     [](FakeSystem& s) { appendTo(s, temporary, "late line\r\n"); }},
        Interference{"lineAppendedToTheNewFileByName", {"1500"}, Call::write, 4,
                     [](FakeSystem& s) { appendTo(s, fileName, "late line\r\n"); }, true},
        Interference{"lineAppendedToTheEmptyNewFileWhenNotNecessary", {"4000"}, Call::seek, 1,
                     [](FakeSystem& s) { appendTo(s, fileName, "late line\r\n"); }, true},
        Interference{"formerFileCutShortBeforeTheCopy", {"1500"}, Call::seek, 1,
                     [](FakeSystem& s) {
                       s.files.at(temporary)->bytes.resize(1000);
                       ++s.files.at(temporary)->changes;
                     }},
        // Keeping nearly all lines, head mode counts them before it copies any.
        Interference{"formerFileCutShortInHeadMode", {"2950", "1"}, Call::seek, 1,
                     [](FakeSystem& s) {
                       s.files.at(temporary)->bytes.resize(1000);
                       ++s.files.at(temporary)->changes;
                     }},
        // Keeping two thirds, it copies them as it counts them: what it read stands.
        Interference{"formerFileCutShortAfterHeadModeCopiedAhead", {"2000", "1"}, Call::sync, 1,
                     [](FakeSystem& s) {
                       s.files.at(temporary)->bytes.resize(1000);
                       ++s.files.at(temporary)->changes;
                     }},
        // A rename, a chmod or a link changes only the file's change time: the former file may
        // have been written through another name meanwhile.
        Interference{"formerFileChangedWithoutAWrite", {"10"}, Call::sync, 1,
                     [](FakeSystem& s) { ++s.files.at(temporary)->statusChanges; }},
        Interference{"newFileCutShortBeforeItIsSynced", {"1500"}, Call::sync, 1,
                     [](FakeSystem& s) {
                       s.files.at(fileName)->bytes.clear();
                       ++s.files.at(fileName)->changes;
                     },
                     true}),
    [](const auto& info) { return std::string(info.param.label); });

// A new file that another program wrote to goes aside under the first free kept name, never
// over a file there.
TEST(PutBack, ANewFileWrittenToIsKeptUnderTheFirstFreeName) {
  const std::string original = manyLines(30);
  FakeSystem system;
  system.putFile(fileName, original);
  system.putFile(kept, "kept by an earlier run");
  system.beforeCall(Call::exchange, 1,
                    [](FakeSystem& s) { appendTo(s, fileName, "late line\r\n"); });
  EXPECT_EQ(runProgram({fileName, "30"}, system), 1);
  EXPECT_EQ(system.output, notNecessaryOutput(fileName) + failureLine);
  EXPECT_EQ(system.contents(fileName), original);
  EXPECT_EQ(system.contents(kept), "kept by an earlier run");
  EXPECT_EQ(system.contents(kept + ".2"), "late line\r\n");
  EXPECT_EQ(system.contents(temporary), none);
}

TEST(PutBack, KeptNamesFitIn255Bytes) {
  EXPECT_EQ(keptName("app.log", 1), "app.log.lopline-kept");
  EXPECT_EQ(keptName("app.log", 2), "app.log.lopline-kept.2");
  EXPECT_EQ(keptName("app.log", 12), "app.log.lopline-kept.12");
  const std::string longest(255, 'n');
  EXPECT_EQ(keptName(longest, 1), std::string(255 - 13, 'n') + ".lopline-kept");
  EXPECT_EQ(keptName(longest, 3), std::string(255 - 15, 'n') + ".lopline-kept.3");
  EXPECT_EQ(keptName(std::string(242, 'n'), 1).size(), 255u);
}

// Memory that runs out ends the run as a failed operation does, not with an abort.
TEST(FailureTableMemory, AnAllocationThatFailsEndsTheRunWithTheFailureMessage) {
  FakeSystem system;
  system.putFile(fileName, manyLines(3000));
  system.beforeCall(Call::read, 2, [](FakeSystem&) { throw std::bad_alloc(); });
  EXPECT_EQ(runProgram({fileName, "10"}, system), 1);
  EXPECT_TRUE(system.output.ends_with(failureLine));
  EXPECT_EQ(system.contents(fileName), manyLines(3000));
  EXPECT_EQ(system.contents(temporary), none);
}

// The bytes of a redirected output that wait until the run closes down go out when a failure
// can no longer change anything: the cut stands and the status stays 0.
TEST(FailureTableEnd, AFailedLastWriteOutOfARedirectedOutputChangesNothing) {
  for (const Scenario& scenario : scenarios) {
    if (scenario.deviceOutput) continue;
    SCOPED_TRACE(scenario.label);
    const std::string original = manyLines(scenario.lines);
    CleanRun clean = runClean(scenario, original);
    ASSERT_TRUE(finalWriteOut(clean, clean.calls.size() - 1));
    FakeSystem system;
    prepare(system, scenario, original);
    auto writes = std::count(clean.calls.begin(), clean.calls.end(), Call::write);
    system.failCall(Call::write, static_cast<int>(writes), EIO);
    EXPECT_EQ(runProgram(argumentsOf(scenario), system), 0);
    EXPECT_TRUE(sameBytes(system.contents(fileName), clean.result));
    EXPECT_EQ(system.contents(temporary), none);
  }
}

// The file's former contents reach the name only through the whole cut; the order of the last
// steps is what makes a power loss harmless.
TEST(Durability, TheNewFileReachesStableStorageBeforeTheFormerOneIsErased) {
  FakeSystem system;
  system.putFile(fileName, manyLines(3000));
  ASSERT_EQ(runProgram({fileName, "10"}, system), 0);
  CallLog calls{system.log};
  EXPECT_LT(calls.last("write " + fileName), calls.first("sync " + fileName));
  EXPECT_LT(calls.first("sync " + fileName), calls.first("syncDirectory ."));
  auto closed = calls.firstAfter(calls.first("syncDirectory ."), "close " + fileName);
  EXPECT_LT(closed, calls.first("erase " + temporary));
  EXPECT_TRUE(system.files.at(fileName)->synced);
}

TEST(FailureMessage, AFailedWriteOfTheMessageEndsWithItsFailureNumberAndTheReport) {
  FakeSystem system;
  system.outputIsDevice = true;
  system.putFile(fileName, "a\r\nb\r\n");
  // The first write fails (the empty banner line), so does the message that follows.
  system.failCall(Call::write, 1, ENOSPC);
  system.failCall(Call::write, 2, ENOSPC);
  EXPECT_EQ(runProgram({fileName, "1"}, system), 39);
  EXPECT_EQ(system.output, runtimeErrorReport(39));
  EXPECT_EQ(system.contents(fileName), "a\r\nb\r\n");
}

TEST(FailureMessage, AMessageThatFillsAFullDisksBlockEndsWithStatus101) {
  FakeSystem system;
  system.putFile(fileName, "a\r\nb\r\n");
  // Output to a file: the banner and the "Analyzing" status wait in the 128-byte buffer when
  // the count fails, and the message fills the buffer on a disk that takes only part of it.
  system.failCall(Call::read, 1, EIO);
  system.outputRoom = 100;
  EXPECT_EQ(runProgram({fileName, "1"}, system), 101);
  EXPECT_EQ(system.output.size(), 100u);
  EXPECT_EQ(system.contents(temporary), none);
  EXPECT_EQ(system.contents(fileName), "a\r\nb\r\n");
}

// The break's handler ends the process inside the message's write, before anything more.
TEST(FailureMessage, AUserBreakWhileTheMessageIsWrittenEndsWith255AndNoReport) {
  FakeSystem system;
  system.outputIsDevice = true;
  system.failCall(Call::write, 1, EIO);
  system.breakAtCall(Call::write, 2);
  EXPECT_EXIT(runProgram({fileName, "1"}, system), ::testing::ExitedWithCode(255), "");
}

TEST(FailureMessage, AMessageWaitingForTheEndOfTheRunIsWrittenThenAndTheStatusStaysOne) {
  FakeSystem system;
  system.putFile(fileName, "a\r\nb\r\n");
  system.outputRoom = 1000;
  EXPECT_EQ(runProgram({"missing.txt", "1"}, system), 1);
  EXPECT_EQ(system.output, banner + failureLine);
}

}  // namespace
}  // namespace lopline::testing
