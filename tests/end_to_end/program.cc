#include "tests/end_to_end/program.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lopline::testing {
namespace {

std::vector<char*> argumentVector(std::vector<std::string>& words) {
  std::vector<char*> vector;
  for (std::string& word : words) vector.push_back(word.data());
  vector.push_back(nullptr);
  return vector;
}

[[noreturn]] void execProgram(const std::filesystem::path& directory,
                              const std::vector<std::string>& arguments) {
  std::vector<std::string> words{LOPLINE_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = argumentVector(words);
  if (::chdir(directory.c_str()) != 0) ::_exit(126);
  ::execv(LOPLINE_PROGRAM, argv.data());
  ::_exit(127);
}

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

ProgramRun runLopline(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
               const RunOptions& options) {
  ScratchDirectory capture;
  std::filesystem::path outputPath =
      options.outputPath.empty() ? capture / "stdout" : std::filesystem::path(options.outputPath);
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0 || ::dup2(output, 1) < 0) ::_exit(125);
    ::close(output);
    if (options.inChild) options.inChild();
    execProgram(directory, arguments);
  }
  if (options.whileRunning) options.whileRunning(child);
  ProgramRun run;
  run.status = waitFor(child);
  if (options.outputPath.empty()) run.output = readFile(outputPath);
  return run;
}

ProgramRun runLoplineOnTerminal(const std::filesystem::path& directory,
                         const std::vector<std::string>& arguments) {
  int terminal = -1;
  struct termios settings {};
  ::cfmakeraw(&settings);  // bytes arrive as written, nothing translated
  pid_t child = ::forkpty(&terminal, nullptr, &settings, nullptr);
  if (child < 0) throw std::runtime_error("forkpty failed");
  if (child == 0) execProgram(directory, arguments);
  ProgramRun run;
  char chunk[4096];
  for (;;) {
    ssize_t got = ::read(terminal, chunk, sizeof chunk);
    if (got > 0) {
      run.output.append(chunk, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed the terminal
    }
  }
  ::close(terminal);
  run.status = waitFor(child);
  return run;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lopline-test-XXXXXX").string();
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

}  // namespace lopline::testing
