#include "io/count_plan.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "io/cpu_quota.h"
#include "io/read_ahead.h"
#include "io/storage_device.h"
#include "text/page_buffer.h"

namespace lopline {

CountPlan planCount(SystemCalls& system, int fd, const FileStatus& file,
                    const PartCounting& counting) {
  if (file.size < counting.minimumSize) return {};
  std::uint64_t bySize = file.size / std::max<std::uint64_t>(counting.minimumPartSize, 1);
  int parts = std::min({counting.maximumParts, system.usableProcessors(),
                        static_cast<int>(std::min<std::uint64_t>(bySize, INT_MAX))});
  if (parts <= 1) return {};
  // A quota of processor time (systemd's CPUQuota=, a container's cpu.max) allows fewer threads
  // than there are processors: only the whole processors' worth of it, and at least the run's own.
  if (std::optional<double> quota = processorQuota(system)) {
    parts = std::clamp(static_cast<int>(*quota), 1, parts);
    if (parts == 1) return {};
  }
  // A few places spread over the file stand for all of it, its first block among them. Where
  // some are not in the page cache the device is the limit: one reader keeps a spinning disk
  // reading in order, while a device that does not seek (an SSD, a virtual disk) serves several
  // readers faster than one (a 16 GiB log was counted in 0.6 of the time `cat` took to read
  // it, on 8 threads).
  constexpr int probes = 16;
  const std::uint64_t firstPart = counting.minimumPartSize;
  for (int k = 0; k < probes; ++k) {
    if (system.isCached(fd, file.size / probes * k) != 1) {
      if (!deviceSeeks(system, file.device)) {
        return {.parts = parts, .firstPart = firstPart, .cached = false};
      }
      return {.parts = 1,
              .readAheadWindow = readAheadWindow(system, file.device),
              .firstPart = firstPart,
              .cached = false};
    }
  }
  return {.parts = parts, .firstPart = firstPart};
}

// By itself the kernel reads ahead of one reader read_ahead_kb at a time, the next window asked
// as the reader enters the last, into folios of up to 2 MiB and in requests as large as the
// device takes. posix_fadvise(WILLNEED) fills the page cache a page at a time instead, in
// requests of at most 1 MiB: for a GiB, 262144 pages allocated, charged and listed one by one
// (0.3 to 0.5 s of processor time on the KVM guest of the bench), which a fast device then
// waits for, and the reader walks that many pages where it would walk some 500 folios. That was
// what made a cold GiB half again as slow on a virtual disk that reads ahead 8 MiB itself.
// What the thread gives in return is depth: `ReadAhead::lead` asked ahead of the reader, where
// the kernel keeps about two of its windows in flight. The pages cost again where they are read
// again and when the file is erased, so the thread lets go of those behind the reader that a tail
// cut does not read again and asks nothing for the end where its kept lines will lie, and a head
// count, whose pages the copy reads again, is not read ahead at all (LineReader::countLines).
// That pays where the kernel's window is small (128 KiB unless the device or its owner asks for
// more: a spinning disk, a network file system, read-ahead turned off), not where it is already
// as large as the thread's. Where the window is not known (btrfs names its backing device apart
// from the file system's number, overlayfs and tmpfs have none), nothing says the thread would
// pay, and the kernel reads ahead alone, as it did before the thread.
std::uint64_t readAheadWindow(SystemCalls& system, dev_t device) {
  std::optional<std::uint64_t> kernel = kernelReadAhead(system, device);
  if (!kernel || *kernel >= ReadAhead::largestWindow) return 0;
  // The kernel reads one piece of advice only up to the larger of its window and the device's
  // largest request (force_page_cache_ra): a larger window would leave holes, read later by
  // the reader's own read-ahead from where it meets them.
  std::uint64_t whole = std::max(*kernel, largestRequest(system, device).value_or(0));
  std::uint64_t window = std::min(whole, ReadAhead::largestWindow);
  return window - window % PageAllocator<char>::pageSizeBytes;
}

}  // namespace lopline
