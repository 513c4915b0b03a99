// A log that a program writes line by line, opening it, appending one line and closing it each
// time, as shell and cron jobs with `>>` do: cut again and again while the program writes, by
// root, with the program as the file's owner (a plain user) or as root. Every cut ends "cut
// down" with nothing beside the file; a tail cut leaves the last lines the log held, every one
// the program wrote among them, in order; a head cut leaves the first lines it had, then every
// line the program wrote into the finished file. The program never fails to open the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_to_end/cause_lines.h"
#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/end_to_end/trace.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

// What the writer, a process of its own, and the test share: a pause between two lines (the
// file closed), and for each line written its number and the file it went to.
struct WriterLog {
  static constexpr long capacity = 1 << 20;
  std::atomic<int> pauseAsked;
  std::atomic<int> paused;
  std::atomic<int> stopAsked;
  std::atomic<long> written;
  std::atomic<long> failedOpens;
  struct Line {
    long number;
    ino_t inode;  // as fstat showed it right after the write
  } lines[capacity];
};

std::string writerLine(long number) { return "appended " + std::to_string(number) + "\r\n"; }
std::string fillerLine(long number) { return "filler " + std::to_string(number) + "\r\n"; }

// Opens the log, appends one numbered line, notes where it went and closes it, every
// `interval`, until asked to stop; between two lines, it stops while asked to.
[[noreturn]] void writeLines(WriterLog& log, const Path& path, std::chrono::microseconds interval,
                             uid_t user) {
  // Dumpable again after the change of user, as a process that the user started is: a run's
  // search for writers elsewhere on the machine may look into it.
  if (user != 0 && (!becomeUser(user, user) || ::prctl(PR_SET_DUMPABLE, 1) != 0)) ::_exit(2);
  for (long number = 1; !log.stopAsked && log.written < WriterLog::capacity; ++number) {
    while (log.pauseAsked && !log.stopAsked) {
      log.paused = 1;
      ::usleep(100);
    }
    log.paused = 0;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      ++log.failedOpens;
      continue;
    }
    const std::string line = writerLine(number);
    struct stat info {};
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
        ::fstat(fd, &info) == 0) {
      log.lines[log.written] = {number, info.st_ino};
      ++log.written;
    }
    ::close(fd);
    ::usleep(static_cast<useconds_t>(interval.count()));
  }
  ::_exit(0);
}

class Writer {
 public:
  Writer(const Path& path, std::chrono::microseconds interval, uid_t user) {
    void* shared = ::mmap(nullptr, sizeof(WriterLog), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    log_ = new (shared) WriterLog{};
    child_ = ::fork();
    if (child_ == 0) writeLines(*log_, path, interval, user);
  }
  ~Writer() {
    if (child_ > 0) {
      log_->stopAsked = 1;
      ::waitpid(child_, nullptr, 0);
    }
    if (log_ != nullptr) ::munmap(log_, sizeof(WriterLog));
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool started() const { return child_ > 0; }
  // Waits until the writer stands between two lines, the file closed.
  bool pause() {
    log_->pauseAsked = 1;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until;) {
      if (log_->paused) return true;
      std::this_thread::sleep_for(100us);
    }
    return false;
  }
  void resume() { log_->pauseAsked = 0; }
  long written() const { return log_->written; }
  long failedOpens() const { return log_->failedOpens; }
  const WriterLog::Line& line(long index) const { return log_->lines[index]; }

 private:
  WriterLog* log_ = nullptr;
  pid_t child_ = -1;
};

std::vector<std::string> linesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find("\r\n", at);
    end = end == std::string::npos ? bytes.size() : end + 2;
    lines.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return lines;
}

struct LiveCase {
  const char* title;
  long lines;       // the log's lines before each cut
  long keep;
  bool head;
  std::chrono::microseconds interval;
  bool byOwner;     // the writer is the file's owner, a plain user; else root
};

void PrintTo(const LiveCase& row, std::ostream* out) { *out << row.title; }

class LiveLogTest : public ::testing::TestWithParam<LiveCase> {};

constexpr int cuts = 50;

TEST_P(LiveLogTest, EveryCutKeepsEveryLineInOrder) {
  const LiveCase& row = GetParam();
  if (row.byOwner && ::geteuid() != 0) GTEST_SKIP() << "needs root, to cut a user's log";
  ScratchDirectory scratch;
  ::chmod(scratch.path().c_str(), 0755);
  const Path log = scratch / "live.log";
  long filler = 0;
  std::string initial;
  while (filler < row.lines) initial += fillerLine(++filler);
  writeFile(log, initial);
  // By the file's owner, a plain user, while root cuts; else by the run's own user, root as a
  // cron job is.
  if (row.byOwner) ASSERT_EQ(::chown(log.c_str(), nobody, nobody), 0);
  Writer writer(log, row.interval, row.byOwner ? nobody : 0);
  ASSERT_TRUE(writer.started());
  std::vector<std::string> arguments{"live.log", std::to_string(row.keep)};
  if (row.head) arguments.push_back("1");
  for (int cut = 1; cut <= cuts; ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    // Refilled, with the writer between two lines, to its size before the cut.
    ASSERT_TRUE(writer.pause());
    std::vector<std::string> before = linesOf(readFile(log));
    std::string refill;
    while (static_cast<long>(before.size()) < row.lines) {
      before.push_back(fillerLine(++filler));
      refill += before.back();
    }
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, refill.data(), refill.size()), static_cast<ssize_t>(refill.size()));
    ::close(fd);
    const long from = writer.written();
    writer.resume();

    ProgramRun run = runLopline(scratch.path(), arguments);
    ASSERT_TRUE(writer.pause());
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_NE(run.output.find(" cut down to "), std::string::npos) << run.output;
    DiskSnapshot found = snapshot(scratch.path());
    EXPECT_EQ(found.size(), 1u) << "something beside the file";
    ASSERT_EQ(found.count("live.log"), 1u);

    const std::vector<std::string> after = linesOf(found.at("live.log"));
    std::vector<std::string> expected;
    if (row.head) {
      // The first lines it had, then what the writer wrote into the finished file.
      expected.assign(before.begin(), before.begin() + row.keep);
      const ino_t finished = statOf(log).st_ino;
      for (long at = from; at < writer.written(); ++at) {
        if (writer.line(at).inode == finished) expected.push_back(writerLine(writer.line(at).number));
      }
    } else {
      // The last lines the log held, ending with the writer's last line.
      std::vector<std::string> held = before;
      for (long at = from; at < writer.written(); ++at) {
        held.push_back(writerLine(writer.line(at).number));
      }
      ASSERT_GE(after.size(), static_cast<std::size_t>(row.keep));
      ASSERT_LE(after.size(), held.size());
      expected.assign(held.end() - static_cast<long>(after.size()), held.end());
    }
    ASSERT_EQ(after, expected) << after.size() << " lines, " << expected.size() << " expected";
    writer.resume();
  }
  EXPECT_EQ(writer.failedOpens(), 0) << "the writer found no file under the name";
  EXPECT_GT(writer.written(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, LiveLogTest,
    ::testing::Values(
        LiveCase{"tailKeep1000Every1msByOwner", 200000, 1000, false, 1ms, true},
        LiveCase{"tailKeep1000Every10msByOwner", 200000, 1000, false, 10ms, true},
        LiveCase{"tailKeep5Of20Every1msByOwner", 20, 5, false, 1ms, true},
        LiveCase{"tailKeep5Of20Every10msByOwner", 20, 5, false, 10ms, true},
        LiveCase{"headKeep1000Every1msByOwner", 200000, 1000, true, 1ms, true},
        LiveCase{"headKeep1000Every10msByOwner", 200000, 1000, true, 10ms, true},
        LiveCase{"tailKeep1000Every1msByRoot", 200000, 1000, false, 1ms, false},
        LiveCase{"tailKeep1000Every10msByRoot", 200000, 1000, false, 10ms, false},
        LiveCase{"tailKeep5Of20Every1msByRoot", 20, 5, false, 1ms, false},
        LiveCase{"tailKeep5Of20Every10msByRoot", 20, 5, false, 10ms, false},
        LiveCase{"headKeep1000Every1msByRoot", 200000, 1000, true, 1ms, false},
        LiveCase{"headKeep1000Every10msByRoot", 200000, 1000, true, 10ms, false}),
    [](const auto& info) { return std::string(info.param.title); });

// A program that opens the log while the run copies it and keeps it open: the run waits for it
// to close before the new file takes the name, two seconds at most, then refuses, the file as
// it was with nothing beside it. The wait ends well before the kernel's own end of a lease that
// is not let go (fs.lease-break-time, 45 s by default).
TEST(LiveLog, AWriterThatKeepsTheFileOpenIsRefusedAfterTwoSeconds) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  for (bool head : {false, true}) {
    SCOPED_TRACE(head ? "head" : "tail");
    ScratchDirectory scratch;
    const std::string original = numberedLines(1, 20);
    writeFile(scratch / "live.log", original);
    std::vector<std::string> arguments{"live.log", "5"};
    if (head) arguments.push_back("1");
    std::unique_ptr<HeldElsewhere> writer;
    bool done = false;
    auto start = std::chrono::steady_clock::now();
    TracedRun traced = runHeld(scratch.path(), arguments, {"fsync", SYS_fsync, 1, ""}, [&] {
      writer = std::make_unique<HeldElsewhere>(scratch / "live.log",
                                               HeldElsewhere::How{O_WRONLY | O_APPEND});
      return writer->held();
    }, done);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(done) << listed(traced.calls);
    EXPECT_EQ(traced.run.output,
              (head ? headOutput("live.log", "5") : tailOutput("live.log", "5", 15, {25, 100})) +
                  failureLine);
    EXPECT_EQ(traced.run.errors, writtenElsewhereLine("live.log"));
    EXPECT_EQ(traced.run.status, 1);
    EXPECT_LT(took, 30s) << "the run waited for the kernel to end its lease";
    writer.reset();
    expectSameDisk(snapshot(scratch.path()), {{"live.log", original}});
  }
}

}  // namespace
}  // namespace lopline::testing
