#include "app/program_run.h"
#include "io/standard_descriptors.h"
#include "io/system_calls.h"
#include "io/user_break.h"

int main(int argc, char** argv) {
  lopline::occupyClosedStandardDescriptors();
  lopline::installBreakHandling();
  lopline::PosixSystemCalls system;
  return lopline::runCommandLine(argc, argv, system);
}
