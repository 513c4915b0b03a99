#pragma once

#include <cstdint>

#include "io/failure.h"
#include "io/line_file.h"
#include "io/system_calls.h"

namespace lopline {

// The one way a run ends. The exit hook holds FailureExit from the start of the run until the
// first end takes it out and runs it: after a failure it writes the failure message, and when
// that write fails too, the runtime error report follows. Each function returns the status to
// hand to the system.
class FailureExit {
 public:
  FailureExit(LineFile& standardOutput, SystemCalls& system)
      : standardOutput_(standardOutput), system_(system) {}

  // Puts FailureExit into the exit hook: the first step of every run.
  void install() { hookInstalled_ = true; }

  // Ends the run with `status`: 0 for an end lopline decided itself.
  int endRun(std::int16_t status);
  // Ends the run after the failed check of an operation.
  int failRun(std::int16_t failureNumber);
  // Ends the run as the failure `failed` asks: a user break as endRun(255), anything else
  // through failRun.
  int endAfter(const FailedCheck& failed);

 private:
  int finish(std::int16_t status);
  int runHook();
  void writeRuntimeErrorReport();

  LineFile& standardOutput_;
  SystemCalls& system_;
  bool hookInstalled_ = false;
  bool failureLocated_ = false;
  std::int16_t exitStatus_ = 0;
};

}  // namespace lopline
