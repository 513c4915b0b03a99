#include "io/writer_search.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include "io/system_file.h"
#include "text/system_files.h"

namespace lopline {
namespace {

bool allDigits(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// Whether descriptor `fd` of the process under `process` holds `file` open for writing. A link
// or a record that cannot be read (the descriptor closed meanwhile, a process not ours to look
// at) tells nothing.
bool writesTo(SystemCalls& system, const std::string& process, const std::string& fd,
              const FileStatus& file) {
  FileStatus target;
  if (system.pathStatus(process + "/fd/" + fd, target) != 0 || !target.sameFile(file)) {
    return false;
  }
  std::string info;
  if (readSystemFile(system, process + "/fdinfo/" + fd, info) != 0) return false;
  std::optional<unsigned> flags = openFlagsOf(info);
  return flags && (*flags & O_ACCMODE) != O_RDONLY;
}

}  // namespace

int searchForWriters(SystemCalls& system, const FileStatus& file) {
  std::vector<std::string> processes;
  if (int listed = system.listDirectory("/proc", processes); listed != 0) return listed;
  const std::string self = std::to_string(system.processId());
  for (const std::string& pid : processes) {
    if (!allDigits(pid) || pid == self) continue;
    const std::string process = "/proc/" + pid;
    std::vector<std::string> descriptors;
    if (system.listDirectory(process + "/fd", descriptors) != 0) continue;
    for (const std::string& fd : descriptors) {
      if (writesTo(system, process, fd, file)) return 1;
    }
  }
  return 0;
}

}  // namespace lopline
