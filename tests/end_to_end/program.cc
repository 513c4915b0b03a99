#include "tests/end_to_end/program.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lopline::testing {
namespace {

// The dispositions a program finds when a shell starts it, whatever the test process set.
void resetSignals() {
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    ::signal(signal, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The program the tests run: a copy of the built one, alone in a directory that every user may
// enter. A test that runs it as another user then finds it wherever the build tree lies, also
// in a clone under root's home or in a `mktemp -d` folder (both 0700), which nobody cannot pass.
// Made once per test process, before its first run, and removed with the directory at its end.
const std::string& programToRun() {
  static const ScratchDirectory directory;
  static const std::string copy = [] {
    std::filesystem::permissions(directory.path(), std::filesystem::perms(0755));
    std::filesystem::path copy = directory / "lopline";
    std::filesystem::copy_file(LOPLINE_PROGRAM, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    return copy.string();
  }();
  return copy;
}

// Standard error of the child goes to the file `path`.
void redirectErrors(const std::filesystem::path& path) {
  int errors = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errors < 0 || ::dup2(errors, 2) < 0) ::_exit(125);
  ::close(errors);
}

// The command line of one run: a launcher's words, the program, its arguments. It is made
// before the fork, so that the child allocates nothing: the child of a process with threads may
// not, and a child under a limit of its memory may find none (AddressSanitizer ends a test's
// child that cannot map its allocator's next region with status 1).
class CommandLine {
 public:
  CommandLine(const std::vector<std::string>& launcher, const std::vector<std::string>& arguments)
      : words_(launcher) {
    words_.push_back(programToRun());
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
  }
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // In the child of a fork: runs the command in `directory`.
  [[noreturn]] void exec(const std::filesystem::path& directory) const {
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execv(argv_.front(), argv_.data());
    ::_exit(127);
  }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;  // into words_
};

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

int waitFor(pid_t child) {
  int waitStatus = 0;
  while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  return statusOf(waitStatus);
}

}  // namespace

ProgramRun runLopline(const std::filesystem::path& directory,
                      const std::vector<std::string>& arguments, const RunOptions& options) {
  ScratchDirectory capture;
  std::filesystem::path outputPath =
      options.outputPath.empty() ? capture / "stdout" : std::filesystem::path(options.outputPath);
  // Standard error is a pipe, as where a shell's caller reads it: no file size limit of the
  // program cuts it short. It holds one line or two, which the pipe takes without a reader.
  int errorEnds[2];
  if (::pipe2(errorEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const CommandLine command(options.launcher, arguments);
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0 || ::dup2(output, 1) < 0) ::_exit(125);
    ::close(output);
    if (::dup2(errorEnds[1], 2) < 0) ::_exit(125);
    resetSignals();
    if (options.inChild) options.inChild();
    command.exec(directory);
  }
  ::close(errorEnds[1]);
  if (options.whileRunning) options.whileRunning(child);
  ProgramRun run;
  run.status = waitFor(child);
  if (options.outputPath.empty()) run.output = readFile(outputPath);
  run.errors = readUntilEnd(errorEnds[0]);
  ::close(errorEnds[0]);
  return run;
}

ProgramRun runLoplineOnTerminal(const std::filesystem::path& directory,
                                const std::vector<std::string>& arguments,
                                TerminalErrors errors,
                                const std::function<void(pid_t)>& whileRunning) {
  ScratchDirectory capture;
  std::filesystem::path errorsPath = capture / "stderr";
  int terminal = -1;
  struct termios settings {};
  ::cfmakeraw(&settings);  // bytes arrive as written, nothing translated
  const CommandLine command({}, arguments);
  pid_t child = ::forkpty(&terminal, nullptr, &settings, nullptr);
  if (child < 0) throw std::runtime_error("forkpty failed");
  if (child == 0) {
    if (errors == TerminalErrors::apart) redirectErrors(errorsPath);
    resetSignals();
    command.exec(directory);
  }
  std::thread beside;
  if (whileRunning) beside = std::thread(whileRunning, child);
  ProgramRun run;
  run.output = readUntilEnd(terminal);  // a terminal ends with EIO once the program has gone
  if (beside.joinable()) beside.join();
  ::close(terminal);
  run.status = waitFor(child);
  if (errors == TerminalErrors::apart) run.errors = readFile(errorsPath);
  if (run.errors == "<none>") run.errors.clear();
  return run;
}

std::string readUntilEnd(int fd) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return bytes;
    }
  }
}

ProgramRun runLoplineIntoPipe(const std::filesystem::path& directory,
                              const std::vector<std::string>& arguments) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string received;
  RunOptions options;
  options.outputPath = "/dev/null";
  options.inChild = [&ends] { ::dup2(ends[1], 1); };
  options.whileRunning = [&](pid_t) {
    ::close(ends[1]);
    received = readUntilEnd(ends[0]);
  };
  ProgramRun run = runLopline(directory, arguments, options);
  ::close(ends[0]);
  run.output = received;
  return run;
}

bool becomeNobody() { return becomeUser(nobody, nobody); }

bool becomeUser(uid_t user, gid_t group, const std::vector<gid_t>& groups) {
  return ::setgroups(groups.size(), groups.data()) == 0 &&
         ::setresgid(group, group, group) == 0 && ::setresuid(user, user, user) == 0;
}

RunOptions asNobody() { return asUser(nobody, nobody); }

RunOptions asUser(uid_t user, gid_t group, const std::vector<gid_t>& groups) {
  return {.inChild = [=] {
    if (!becomeUser(user, group, groups)) ::_exit(120);
  }};
}

HeldElsewhere::HeldElsewhere(const std::filesystem::path& path, How how) {
  int ready[2], release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  child_ = ::fork();
  if (child_ < 0) throw std::runtime_error("fork failed");
  if (child_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    int fd = ::open(path.c_str(), how.flags | O_CLOEXEC);
    // Dumpable again, as a process that nobody started is: the change of user took that away,
    // and with it nobody's sight of the process's descriptors.
    bool held = fd >= 0 &&
                (!how.byNobody || (becomeNobody() && ::prctl(PR_SET_DUMPABLE, 1) == 0)) &&
                (!how.locked || ::flock(fd, LOCK_EX | LOCK_NB) == 0);
    if (held) {
      char byte = 1;
      if (::write(ready[1], &byte, 1) == 1) {
        ::close(ready[1]);
        readUntilEnd(release[0]);
      }
    }
    ::_exit(held ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(release[0]);
  releaseEnd_ = release[1];
  // One byte once it holds it; the end of the pipe if the child gave up.
  char byte = 0;
  ssize_t got = 0;
  while ((got = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  held_ = got == 1;
  ::close(ready[0]);
}

HeldElsewhere::~HeldElsewhere() { release(); }

void HeldElsewhere::release() {
  if (releaseEnd_ >= 0) ::close(releaseEnd_);
  releaseEnd_ = -1;
  if (child_ > 0) waitFor(child_);
  child_ = -1;
  held_ = false;
}

bool doneAs(uid_t user, gid_t group, const std::vector<gid_t>& groups,
            const std::function<bool()>& deed) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(becomeUser(user, group, groups) && deed() ? 0 : 1);
  return child > 0 && waitFor(child) == 0;
}

std::string programPath() { return std::filesystem::canonical(programToRun()).string(); }

ScratchDirectory::ScratchDirectory() : ScratchDirectory(std::filesystem::temp_directory_path()) {}

ScratchDirectory::ScratchDirectory(const std::filesystem::path& parent) {
  std::string pattern = (parent / "lopline-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<none>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string whatLiesAt(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "<none>";
  if (S_ISDIR(info.st_mode)) return "<directory>";
  if (S_ISFIFO(info.st_mode)) return "<fifo>";
  if (S_ISSOCK(info.st_mode)) return "<socket>";
  if (S_ISCHR(info.st_mode)) return "<character device>";
  if (S_ISLNK(info.st_mode))
    return "<symlink to " + std::filesystem::read_symlink(path).string() + ">";
  return readFile(path);
}

DiskSnapshot snapshot(const std::filesystem::path& directory) {
  DiskSnapshot entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    // Lexically: relative() would follow a symbolic link to what it points to.
    entries[entry.path().lexically_relative(directory).string()] = whatLiesAt(entry.path());
  }
  return entries;
}

}  // namespace lopline::testing
