#include "sys/system_file.h"

#include <cerrno>

namespace lopline {
namespace {

int readWhole(SystemCalls& system, int fd, std::string& text) {
  if (fd < 0) return fd;
  text.clear();
  char chunk[4096];
  ssize_t got = 0;
  // The kernel makes such a file as it is read; a read cut short by a signal is made again.
  while ((got = system.read(fd, chunk, sizeof chunk)) > 0 || got == -EINTR) {
    if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
  }
  system.close(fd);
  return got < 0 ? static_cast<int>(got) : 0;
}

}  // namespace

int readSystemFile(SystemCalls& system, const std::string& path, std::string& text) {
  return readWhole(system, system.openSystemFile(path), text);
}

int readKernelFile(SystemCalls& system, const std::string& path, std::string& text) {
  return readWhole(system, system.openKernelFile(path), text);
}

}  // namespace lopline
