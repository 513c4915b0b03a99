/*
 * Occupies closed standard descriptors, sets up break handling, then returns the run's status to
 * the system.
 */
#include "app/program_run.h"
#include "sys/standard_descriptors.h"
#include "sys/system_calls.h"
#include "sys/user_break.h"

int main(int argc, char** argv) {
  lopline::occupyClosedStandardDescriptors();
  lopline::installBreakHandling();
  lopline::PosixSystemCalls system;
  return lopline::runCommandLine(argc, argv, system);
}
