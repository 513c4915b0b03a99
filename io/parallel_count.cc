#include "io/parallel_count.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "sys/failure.h"
#include "sys/user_break.h"
#include "text/line_count.h"
#include "text/line_scan.h"
#include "text/page_buffer.h"

namespace lopline {
namespace {

// What the counting pass knows after one block, counted from the start of its part.
struct BlockCount {
  std::int64_t lineEnds = 0;
  std::int8_t lineOpen = -1;  // -1: the part has had no text yet, the state is the part before's
  bool ended = false;         // the block ends a line; `start` follows its last end
  LineStart start;
};

struct Part {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::vector<BlockCount> blocks;
  std::int16_t failure = 0;  // a failed read's failure number
  int error = 0;             // and its errno, where the system gave one
  bool complete = false;  // counted to its end, to a 0x1A, or to the line limit
  bool mark = false;      // ends at the 0x1A that ends the text
  std::uint64_t markAt = 0;  // and where that lies in the file
};

// What the threads share: whether to stop, and which parts still matter.
class Parts {
 public:
  Parts(int count, std::int64_t limit) : parts_(count), limit_(limit) {}

  std::vector<Part>& all() { return parts_; }
  bool stopping(int index) const {
    return failed_.load() || cutoff_.load() < index || userBreakNoted();
  }
  void markFailed() { failed_.store(true); }
  // Part `index` is complete: once every part before it is too, the parts after the one where
  // the text or the line limit ends need not be counted.
  void completed(int index);

 private:
  std::vector<Part> parts_;
  std::int64_t limit_;
  std::atomic<bool> failed_{false};
  std::atomic<int> cutoff_{INT_MAX};
  std::mutex mutex_;
};

void Parts::completed(int index) {
  std::lock_guard<std::mutex> hold(mutex_);
  parts_[index].complete = true;
  std::int64_t lineEnds = 0;
  for (int k = 0; k < static_cast<int>(parts_.size()) && parts_[k].complete; ++k) {
    const Part& part = parts_[k];
    if (!part.blocks.empty()) lineEnds += part.blocks.back().lineEnds;
    if (part.mark || (limit_ > 0 && lineEnds >= limit_)) {
      cutoff_.store(k);
      return;
    }
  }
}

void countPart(SystemCalls& system, int fd, PageBuffer& buffer, std::int64_t limit, Parts& parts,
               int index) {
  Part& part = parts.all()[index];
  const std::size_t blockSize = buffer.size();
  LineCount count;
  if (part.begin > 0) {
    // Whether the byte before the part is a CR: an LF first in the part then still ends its line.
    char before = 0;
    ssize_t got = system.readAt(fd, &before, 1, part.begin - 1);
    if (got < 0) {
      part.error = static_cast<int>(-got);
      part.failure = failureNumberOf(part.error);
      parts.markFailed();
      return;
    }
    count.afterCr = got == 1 && before == '\r';
  }
  bool hadText = false;
  for (std::uint64_t offset = part.begin; offset < part.end;) {
    if (parts.stopping(index)) return;
    std::size_t wanted = std::min<std::uint64_t>(blockSize, part.end - offset);
    ssize_t got = system.readAt(fd, buffer.data(), wanted, offset);
    // Nothing where the file had bytes when it was opened: it has been cut short since.
    if (got <= 0) {
      part.error = got < 0 ? static_cast<int>(-got) : 0;
      part.failure = got < 0 ? failureNumberOf(part.error) : changedFailure;
      parts.markFailed();
      return;
    }
    std::size_t size = static_cast<std::size_t>(got);
    std::size_t text = textLength(buffer.data(), size);
    std::size_t skipped = count.afterCr && text > 0 && buffer[0] == '\n';
    hadText = hadText || text > skipped;
    BlockCount block;
    block.ended = count.add(buffer.data(), text, offset, block.start);
    block.lineEnds = count.lineEnds;
    block.lineOpen = hadText ? count.lineOpen : -1;
    part.blocks.push_back(block);
    if (text < size) {
      part.mark = true;
      part.markAt = offset + text;
      break;
    }
    offset += size;
    // Lines before the part only add to these: the whole count has reached the limit here.
    if (limit > 0 && count.lines() >= limit) break;
  }
  parts.completed(index);
}

void countPartSafely(SystemCalls& system, int fd, PageBuffer& buffer, std::int64_t limit,
                     Parts& parts, int index) {
  try {
    countPart(system, fd, buffer, limit, parts, index);
  } catch (const std::bad_alloc&) {
    parts.all()[index].failure = outOfMemoryFailure;
    parts.markFailed();
  }
}

// The failure of the first part that failed; a break, which may have stopped them all, counts as
// a break whatever the parts met.
void recordPartFailure(const std::vector<Part>& parts) {
  checkUserBreak();
  if (pendingFailure() != 0) return;
  for (const Part& part : parts) {
    if (part.failure != 0) {
      if (part.error != 0) {
        recordSystemError(part.error);
      } else {
        setPendingFailure(part.failure);
      }
      return;
    }
  }
}

// The parts in order, as the counting pass would have met them on one thread.
CountedText joinParts(std::vector<Part>& parts, std::int64_t limit, LineStarts* starts,
                      const LineCount& start) {
  std::int64_t before = start.lineEnds;  // line ends in the parts before
  std::int64_t lineEnds = start.lineEnds;
  bool lineOpen = start.lineOpen;
  auto counted = [&](std::optional<std::uint64_t> textEnd) {
    return CountedText{lineEnds + lineOpen, lineEnds > 0, textEnd};
  };
  for (Part& part : parts) {
    if (part.failure != 0) {
      recordPartFailure(parts);
      return counted(std::nullopt);
    }
    for (const BlockCount& block : part.blocks) {
      if (block.ended && starts) {
        starts->add({block.start.offset, before + block.start.linesBefore,
                     block.start.lfMayFollow});
      }
      lineEnds = before + block.lineEnds;
      if (block.lineOpen >= 0) lineOpen = block.lineOpen;
      if (limit > 0 && lineEnds + lineOpen >= limit) return counted(std::nullopt);
    }
    if (part.mark) return counted(part.markAt);
    if (!part.complete) {
      // Stopped by a break or by a failure in a part after it.
      recordPartFailure(parts);
      return counted(std::nullopt);
    }
    before = lineEnds;
  }
  return counted(parts.back().end);
}

}  // namespace

std::vector<PageBuffer> reservePartBuffers(int parts, std::size_t blockSize) {
  std::vector<PageBuffer> buffers;
  try {
    buffers.reserve(static_cast<std::size_t>(parts));
    while (static_cast<int>(buffers.size()) < parts) buffers.emplace_back(blockSize);
  } catch (const std::bad_alloc&) {
    // As many as there was memory for.
  }
  if (buffers.size() < 2) buffers.clear();
  return buffers;
}

CountedText countLinesInParts(SystemCalls& system, int fd, std::uint64_t from,
                              std::uint64_t size, std::vector<PageBuffer>& buffers,
                              std::int64_t limit, LineStarts* starts, const LineCount& before) {
  const int partCount = static_cast<int>(buffers.size());
  const std::size_t blockSize = buffers.front().size();
  Parts parts(partCount, limit);
  std::uint64_t blocks = (size - std::min(from, size) + blockSize - 1) / blockSize;
  for (int i = 0; i < partCount; ++i) {
    Part& part = parts.all()[i];
    part.begin = from + blocks * i / partCount * blockSize;
    part.end = std::min(size, from + blocks * (i + 1) / partCount * blockSize);
  }
  std::vector<std::thread> threads;
  std::vector<int> unstarted;
  threads.reserve(partCount);
  unstarted.reserve(partCount);
  for (int i = 0; i < partCount; ++i) {
    try {
      threads.emplace_back(countPartSafely, std::ref(system), fd, std::ref(buffers[i]), limit,
                           std::ref(parts), i);
    } catch (const std::system_error&) {
      unstarted.push_back(i);  // no thread to be had: counted here instead
    }
  }
  for (int i : unstarted) countPartSafely(system, fd, buffers[i], limit, parts, i);
  for (std::thread& thread : threads) thread.join();
  return joinParts(parts.all(), limit, starts, before);
}

}  // namespace lopline
