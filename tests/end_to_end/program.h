#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lopline::testing {

// What one run of the built program left.
struct ProgramRun {
  int status = -1;     // exit status, or 128 + signal when a signal ended it
  std::string output;  // every byte written to standard output
  std::string errors;  // every byte written to standard error
};

struct RunOptions {
  // Runs in the child before the program starts: limits, signal dispositions, descriptors.
  std::function<void()> inChild;
  // Standard output goes to this path instead of a captured file (its bytes are not read back).
  std::string outputPath;
  // Runs in the parent once the child has started, with its pid; the run is waited for after.
  std::function<void(pid_t)> whileRunning;
  // Words put before the program's path on the command line: a tracer and its options.
  std::vector<std::string> launcher;
};

// Runs the program in `directory` with standard output redirected to a file, and standard error
// to a pipe (unless inChild puts it elsewhere). The child starts as from a shell: SIGINT,
// SIGQUIT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ at their defaults, no signal blocked.
ProgramRun runLopline(const std::filesystem::path& directory,
                      const std::vector<std::string>& arguments, const RunOptions& options = {});

// Where standard error goes when standard output is a terminal: to a file of its own, or to the
// same terminal, as from an interactive shell.
enum class TerminalErrors { apart, onTheTerminal };

// Runs the program in `directory` on a pseudo-terminal, as on a console. With errors on the
// terminal, `output` holds what the screen received from both. `whileRunning` runs on a thread
// of its own once the program has started, with its pid, while the screen is read.
ProgramRun runLoplineOnTerminal(const std::filesystem::path& directory,
                                const std::vector<std::string>& arguments,
                                TerminalErrors errors = TerminalErrors::apart,
                                const std::function<void(pid_t)>& whileRunning = {});

// Runs the program in `directory` with standard output a pipe that is read to its end as the
// program writes, as in `lopline ... | cat`.
ProgramRun runLoplineIntoPipe(const std::filesystem::path& directory,
                              const std::vector<std::string>& arguments);

// The plain user that tests set against root: nobody.
inline constexpr uid_t nobody = 65534;

// Takes on nobody's user and group, with no other groups, as `setpriv --reuid=65534
// --regid=65534 --clear-groups` does; false if the process may not.
bool becomeNobody();

// Takes on `user` and `group`, with `groups` as the only others; false if the process may not.
bool becomeUser(uid_t user, gid_t group, const std::vector<gid_t>& groups = {});

// Options that run the program as nobody.
RunOptions asNobody();

// A file or directory that another process keeps open, as a logger, a daemon or a second run
// does: a child opens `path` with `flags`, then takes on nobody's user when asked (the descriptor
// stays), takes flock(LOCK_EX) on it when asked, and keeps it so until release() or the end of
// the object.
class HeldElsewhere {
 public:
  struct How {
    int flags;
    bool byNobody = false;
    bool locked = false;
  };
  HeldElsewhere(const std::filesystem::path& path, How how);
  ~HeldElsewhere();
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;

  // Whether the child holds it as asked.
  bool held() const { return held_; }
  // Ends the child, and with it the descriptor and its lock.
  void release();

 private:
  pid_t child_ = -1;
  int releaseEnd_ = -1;  // the child ends when it reads the end of this pipe
  bool held_ = false;
};

// Options that run the program as `user` in `group` and `groups`.
RunOptions asUser(uid_t user, gid_t group, const std::vector<gid_t>& groups = {});

// Runs `deed` in a child process that has become `user` in `group` and `groups`; whether it
// was done there.
bool doneAs(uid_t user, gid_t group, const std::vector<gid_t>& groups,
            const std::function<bool()>& deed);

// The program's path as the running program reads it from /proc/self/exe.
std::string programPath();

// Every byte that can still be read from a pipe, up to its end.
std::string readUntilEnd(int fd);

// A fresh directory for one test, removed with everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  // A fresh directory inside `parent`, to reach another file system (/dev/shm).
  explicit ScratchDirectory(const std::filesystem::path& parent);
  ~ScratchDirectory();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);
// The bytes of a file; "<none>" when nothing lies there.
std::string readFile(const std::filesystem::path& path);

// What lies under a name, not following a symbolic link: the bytes of a regular file, or
// "<none>", "<directory>", "<fifo>", "<socket>", "<character device>", "<symlink to TARGET>".
std::string whatLiesAt(const std::filesystem::path& path);

// Everything under `directory`, by path relative to it, each as whatLiesAt tells it; the
// contents of subdirectories are listed too.
using DiskSnapshot = std::map<std::string, std::string>;
DiskSnapshot snapshot(const std::filesystem::path& directory);

}  // namespace lopline::testing
