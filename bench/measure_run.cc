// measure_run REPORT PROGRAM [ARGUMENT...]
//
// Runs PROGRAM with the standard streams and the directory it is given, waits for it and writes
// "<wall seconds> <peak resident KiB> <exit status>" to the file REPORT. The peak is the most
// that PROGRAM or any child it waited for held in memory.
//
// A small process of its own, because the peak that the kernel reports for a child starts from
// what its parent held when it forked: measured from a Python interpreter, every program would
// seem to need the interpreter's 19 MiB.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

int exitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure_run REPORT PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  double start = now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("measure_run: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "measure_run: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measure_run: wait4");
      return 2;
    }
  }
  double seconds = now() - start;
  std::FILE* report = std::fopen(argv[1], "w");
  if (!report) {
    std::perror(argv[1]);
    return 2;
  }
  std::fprintf(report, "%.6f %ld %d\n", seconds, usage.ru_maxrss, exitStatus(status));
  return std::fclose(report) == 0 ? 0 : 2;
}
