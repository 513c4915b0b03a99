#include "app/program_run.h"

#include <cstdlib>
#include <new>
#include <optional>

#include "app/arguments.h"
#include "app/failure_exit.h"
#include "engine/replace_in_place.h"
#include "sys/failure.h"
#include "io/line_writer.h"
#include "io/status_line.h"
#include "text/failure_cause.h"
#include "text/text.h"

namespace lopline {
namespace {

constexpr std::string_view titleLine = "lopline v1.o: cut files in place.";
constexpr std::string_view separatorLine = "- ----------------------------- -";
constexpr std::string_view lineEnd = "\r\n";  // as the standard output stream ends a line

// The run up to its ordinary end; a failed check leaves by FailedCheck.
void runSteps(const Arguments& arguments, SystemCalls& system, StatusLine& status) {
  status.showLine("");
  status.showLine(titleLine);
  status.showLine(separatorLine);
  if (!arguments.namesACut()) {
    status.showLine(
        assembleText({bullet, "Syntax: ", arguments.argumentText(0), " <file> <lines> [mode]"}));
    // Standard error says so too: in a script whose output goes nowhere, a count that the shell
    // dropped would otherwise leave the file to grow unseen.
    FailureCause usage = causeOfKind(FailureCause::Kind::usage);
    usage.number = arguments.argumentCount();
    noteFinding(usage);
    return;
  }
  std::int32_t keepLines = parseInteger(arguments.argumentText(2));
  auto mode = static_cast<std::int16_t>(parseInteger(arguments.argumentText(3)));
  if (keepLines < 1) {
    status.showLine(assembleText({bullet, "Error #oo1: Cut down to how many lines?"}));
    FailureCause lineCount = causeOfKind(FailureCause::Kind::lineCount);
    lineCount.typed = arguments.argumentText(2);
    lineCount.number = keepLines;
    noteFinding(lineCount);
    return;
  }
  replaceInPlace({.fileName = arguments.argumentText(1),
                  .keepLines = keepLines,
                  .mode = mode,
                  .keepLinesText = arguments.argumentText(2)},
                 system, status);
}

}  // namespace

int runProgram(const std::vector<std::string>& typed, SystemCalls& system) {
  clearPendingFailure();
  forgetFailureCauses();
  // What the run needs before it can end with the failure message: where memory runs out for
  // it, the run ends as one that has none.
  std::optional<LineWriter> standardOutput;
  std::optional<Arguments> arguments;
  try {
    standardOutput.emplace(system);
    arguments.emplace("", typed);
    // The program's path is looked up only for the one text that shows it, the usage line.
    if (!arguments->namesACut()) arguments.emplace(system.programPath(), typed);
  } catch (const std::bad_alloc&) {
    return runWithoutMemory(typed.empty() ? std::nullopt
                                          : std::optional<std::string_view>(typed.front()),
                            system);
  }
  standardOutput->bindStandardHandle();
  standardOutput->createForWriting();
  StatusLine status(*standardOutput);
  const std::string& fileName = arguments->argumentText(1);
  try {
    runSteps(*arguments, system, status);
  } catch (const FailedCheck& failed) {
    return failureExit(failed.failureNumber, *standardOutput, system, fileName);
  } catch (const std::bad_alloc&) {
    // Memory ran out: the run ends like a failed operation, the disk as its step left it.
    return failureExit(outOfMemoryFailure, *standardOutput, system, fileName);
  }
  return failureExit(0, *standardOutput, system, fileName);
}

int runWithoutMemory(std::optional<std::string_view> fileName, SystemCalls& system) {
  const std::string_view banner[] = {lineEnd, titleLine, lineEnd, separatorLine, lineEnd};
  return failureExitWithoutMemory(banner, system, fileName);
}

int runCommandLine(int argc, char** argv, SystemCalls& system) {
  std::optional<std::string_view> fileName;
  if (argc > 1) fileName = argv[1];
  // The C++ runtime keeps memory for the exception of a failed allocation, taken as the program
  // starts; where none could be had, the first allocation that fails would end the process
  // with an abort. malloc answers without an exception.
  void* probe = std::malloc(1);
  if (probe == nullptr) return runWithoutMemory(fileName, system);
  std::free(probe);
  std::vector<std::string> typed;
  try {
    typed.assign(argv + 1, argv + argc);
  } catch (const std::bad_alloc&) {
    return runWithoutMemory(fileName, system);
  }
  return runProgram(typed, system);
}

}  // namespace lopline
