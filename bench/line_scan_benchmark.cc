// Throughput of lopline's inner loops on files held in memory, so that what is timed is lopline's
// own work and no kernel. Each measured loop comes with a peer in the same run (a plain library
// routine doing the least the loop must do), to be read as a ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include "bench/memory_system.h"
#include "engine/cut_request.h"
#include "engine/progress_indicator.h"
#include "engine/replace_in_place.h"
#include "sys/failure.h"
#include "io/line_reader.h"
#include "text/line_scan.h"
#include "text/line_starts.h"
#include "io/status_line.h"

namespace lopline::bench {
namespace {

constexpr std::size_t mebibyte = 1 << 20;

std::string twoDigits(std::uint64_t n) { return {char('0' + n / 10 % 10), char('0' + n % 10)}; }

// Log lines of about 100 bytes ending in CR LF, varied in length, whole lines up to `size` bytes.
std::string logText(std::size_t size) {
  std::string text;
  text.reserve(size);
  std::uint32_t seed = 1;
  for (std::uint64_t n = 0;; ++n) {
    seed = seed * 1103515245u + 12345u;
    std::string line = "2024-05-17 10:" + twoDigits(n / 60) + ":" + twoDigits(n) +
                       " INFO worker-" + std::to_string(seed >> 28) + " request " +
                       std::to_string(n) + " served /api/items/" + std::to_string(seed % 9973) +
                       " status 200 ";
    line.append(5 + (seed >> 8) % 25, 'x');
    line += "\r\n";
    if (text.size() + line.size() > size) break;
    text += line;
  }
  return text;
}

// A copy that lost or gained bytes would time the wrong work.
void checkCopied(benchmark::State& state, const MemorySystem& system, std::size_t size) {
  if (system.writtenBytes != state.iterations() * size) state.SkipWithError("copy incomplete");
}

// Reported with every benchmark that reads: the read buffer's place in its page explains a
// result several times slower than its neighbours (see BM_BlockCopyByPageOffset).
void countBufferOffset(benchmark::State& state, const MemorySystem& system) {
  state.counters["bufferPageOffset"] = static_cast<double>(system.readBufferPageOffset);
}

// Each benchmark starts with nothing pending from the one before.
void startClean() { clearPendingFailure(); }

void BM_CountCarriageReturns(benchmark::State& state) {
  std::string text = logText(mebibyte);
  for (auto _ : state) {
    benchmark::DoNotOptimize(countCarriageReturns(text.data(), text.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountCarriageReturns);

// Each path of the count on its own, the fast one turned off: the portable lanes, which every
// processor without AVX2 gets, against AVX2.
template <std::size_t (*count)(const char*, std::size_t)>
void BM_CountPath(benchmark::State& state) {
  std::string text = logText(mebibyte);
  for (auto _ : state) benchmark::DoNotOptimize(count(text.data(), text.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountPath<countCarriageReturnsPortable>)->Name("BM_CountPath/portable");
#if defined(__x86_64__)
BENCHMARK(BM_CountPath<countCarriageReturnsAvx2>)->Name("BM_CountPath/avx2");
#endif

void BM_StdCountPeer(benchmark::State& state) {
  std::string text = logText(mebibyte);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '\r'));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StdCountPeer);

// A block copied from a page-aligned source to a destination that lies `range(0)` bytes further
// into its page, as the kernel copies a file's cached pages into a read buffer. Some processors
// copy far slower when the destination lies a few bytes past the source's offset in its page,
// which makes where a stream's buffer lands in memory matter as much as its size.
void BM_BlockCopyByPageOffset(benchmark::State& state) {
  constexpr std::size_t pageSize = 4096;
  constexpr std::size_t sourceSize = 16 * mebibyte;
  auto* source = static_cast<char*>(std::aligned_alloc(pageSize, sourceSize));
  auto* target = static_cast<char*>(std::aligned_alloc(pageSize, fileBlockSize + pageSize));
  std::memset(source, 'x', sourceSize);
  std::memset(target, 0, fileBlockSize + pageSize);
  char* into = target + state.range(0);
  for (auto _ : state) {
    for (std::size_t at = 0; at < sourceSize; at += fileBlockSize) {
      std::memcpy(into, source + at, fileBlockSize);
      benchmark::ClobberMemory();
    }
  }
  std::free(source);
  std::free(target);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sourceSize));
}
BENCHMARK(BM_BlockCopyByPageOffset)->Arg(0)->Arg(16)->Arg(64);

// The counting pass of tail mode: every line, with its starts recorded for the seek that follows.
void BM_CountLines(benchmark::State& state) {
  startClean();
  MemorySystem system;
  system.addFile("log", logText(16 * mebibyte));
  std::size_t size = system.files["log"].size();
  LineReader source(system, static_cast<std::size_t>(state.range(0)));
  source.bindName("log");
  LineStarts starts(1000);
  source.noteLineStarts(starts);
  std::int64_t lines = 0;
  for (auto _ : state) {
    source.openForReading();
    source.prepareCount(planCount(system, source.handle(), source.identity(), PartCounting{}));
    lines = source.countLines();
    benchmark::DoNotOptimize(lines);
  }
  checkIo();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["lines"] = static_cast<double>(lines);
  countBufferOffset(state, system);
}
BENCHMARK(BM_CountLines)->Arg(4096)->Arg(fileBlockSize)->Arg(2 * fileBlockSize)->Arg(mebibyte);

// The least any line copy costs: a read through the same in-memory system into a block, a search
// for each line end and a copy of the block out.
void BM_MemchrMemcpyPeer(benchmark::State& state) {
  MemorySystem system;
  system.addFile("log", logText(16 * mebibyte));
  std::size_t size = system.files["log"].size();
  std::string block(static_cast<std::size_t>(state.range(0)), '\0');
  for (auto _ : state) {
    int in = system.openForReading(currentDirectory, "log");
    system.erase(currentDirectory, "copy");
    int out = system.createExclusive(currentDirectory, "copy");
    std::size_t lineEnds = 0;
    while (ssize_t got = system.read(in, block.data(), block.size())) {
      for (const char* at = block.data(); const void* cr = std::memchr(at, '\r', block.data() + got - at);
           at = static_cast<const char*>(cr) + 1) {
        ++lineEnds;
      }
      system.write(out, block.data(), static_cast<std::size_t>(got));
    }
    benchmark::DoNotOptimize(lineEnds);
    system.close(in);
    system.close(out);
  }
  checkCopied(state, system, size);
  countBufferOffset(state, system);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MemchrMemcpyPeer)->Arg(fileBlockSize);

// The copy of kept lines: every line of the source handed to a second stream, in runs as a cut
// copies them.
void BM_CopyLinesTo(benchmark::State& state) {
  startClean();
  MemorySystem system;
  system.addFile("log", logText(16 * mebibyte));
  std::size_t size = system.files["log"].size();
  auto capacity = static_cast<std::size_t>(state.range(0));
  LineReader source(system, capacity);
  LineWriter target(system, capacity);
  source.bindName("log");
  target.bindName("copy");
  source.openForReading();
  const std::int64_t total = source.countLines();
  std::int64_t lines = 0;
  for (auto _ : state) {
    system.erase(currentDirectory, "copy");
    source.openForReading();
    target.createForWriting();
    for (lines = 0; lines < total;) lines += source.copyLinesTo(target, total - lines);
    target.close();
  }
  checkIo();
  checkCopied(state, system, size);
  countBufferOffset(state, system);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_CopyLinesTo)->Arg(4096)->Arg(fileBlockSize)->Arg(2 * fileBlockSize)->Arg(mebibyte);

// The same bytes copied by copyRestTo, block by block without looking at lines: the ceiling of
// what the streams allow.
void BM_CopyRestToPeer(benchmark::State& state) {
  startClean();
  MemorySystem system;
  system.addFile("log", logText(16 * mebibyte));
  std::size_t size = system.files["log"].size();
  LineReader source(system, fileBlockSize);
  LineWriter target(system, fileBlockSize);
  source.bindName("log");
  target.bindName("copy");
  for (auto _ : state) {
    system.erase(currentDirectory, "copy");
    source.openForReading();
    target.createForWriting();
    source.copyRestTo(target);
    target.close();
  }
  checkIo();
  checkCopied(state, system, size);
  countBufferOffset(state, system);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_CopyRestToPeer);

// Standard output on the in-memory system, with the status line that writes to it.
struct StandardOutput {
  explicit StandardOutput(MemorySystem& system) : file(system), status(file) {
    file.bindStandardHandle();
    file.createForWriting();
  }
  LineWriter file;
  StatusLine status;
};

// The percentage of the skip phase, run once per removed line, on standard output redirected to
// a file (argument 0: written in 128-byte blocks) or on a character device (argument 1: every
// status write and every backspace handed over on its own).
void BM_ProgressStepSkip(benchmark::State& state) {
  startClean();
  MemorySystem system;
  system.outputIsDevice = state.range(0) == 1;
  StandardOutput output(system);
  StatusLine& status = output.status;
  // About the lines of a 1 GiB log cut down to its last 1000.
  constexpr std::int64_t totalLines = 10'000'000;
  constexpr std::int64_t keepLines = 1000;
  ProgressIndicator progress(status, totalLines, keepLines);
  std::int64_t lineIndex = 0;
  for (auto _ : state) {
    if (++lineIndex > totalLines - keepLines) lineIndex = 1;
    progress.progressSteps(ProgressIndicator::Phase::skip, lineIndex, lineIndex);
  }
  output.file.flush();
  checkIo();
  state.SetItemsProcessed(state.iterations());
  state.counters["writesPerStep"] =
      static_cast<double>(system.outputWrites) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProgressStepSkip)->Arg(0)->Arg(1);

// The skip phase as a cut of a seekable file runs it: all its steps in one call, here a million
// lines at a time, on standard output redirected to a file.
void BM_ProgressStepsSkip(benchmark::State& state) {
  startClean();
  MemorySystem system;
  StandardOutput output(system);
  StatusLine& status = output.status;
  constexpr std::int64_t totalLines = 10'000'000;
  constexpr std::int64_t keepLines = 1000;
  constexpr std::int64_t linesPerCall = 1'000'000;
  ProgressIndicator progress(status, totalLines, keepLines);
  std::int64_t first = 1;
  for (auto _ : state) {
    if (first + linesPerCall - 1 > totalLines - keepLines) first = 1;
    progress.progressSteps(ProgressIndicator::Phase::skip, first, first + linesPerCall - 1);
    first += linesPerCall;
  }
  output.file.flush();
  checkIo();
  state.SetItemsProcessed(state.iterations() * linesPerCall);
}
BENCHMARK(BM_ProgressStepsSkip)->Unit(benchmark::kMillisecond);

// A whole tail-mode cut, keeping the last 1000 lines of a 64 MiB log, with every file in memory:
// the user-space time of a run, without the kernel's share.
void BM_TailCutInMemory(benchmark::State& state) {
  startClean();
  MemorySystem system;
  const std::string log = logText(64 * mebibyte);
  StandardOutput output(system);
  StatusLine& status = output.status;
  for (auto _ : state) {
    state.PauseTiming();
    system.files.clear();
    system.addFile("log", log);
    state.ResumeTiming();
    replaceInPlace({.fileName = "log", .keepLines = 1000, .mode = 0, .keepLinesText = "1000"},
                   system, status);
  }
  output.file.flush();
  checkIo();
  countBufferOffset(state, system);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_TailCutInMemory)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lopline::bench

BENCHMARK_MAIN();
