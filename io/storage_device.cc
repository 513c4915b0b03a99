#include "io/storage_device.h"

#include <sys/sysmacros.h>

#include <charconv>
#include <string>
#include <string_view>

#include "sys/system_file.h"

namespace lopline {
namespace {

std::string numberOf(unsigned major, unsigned minor) {
  return std::to_string(major) + ":" + std::to_string(minor);
}

std::string blockFolder(dev_t device) {
  return "/sys/dev/block/" + numberOf(major(device), minor(device));
}

// A file of the kernel's that holds one decimal number and a line end, such as "128\n".
std::optional<std::uint64_t> numberIn(SystemCalls& system, const std::string& path) {
  std::string text;
  if (readSystemFile(system, path, text) != 0) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || std::string_view(end, text.data() + text.size() - end) != "\n") {
    return std::nullopt;
  }
  return value;
}

// A file of the device's queue. A partition has no queue of its own: it is its disk's, one
// folder up.
std::optional<std::uint64_t> queueNumber(SystemCalls& system, dev_t device,
                                         const std::string& name) {
  const std::string folder = blockFolder(device);
  if (std::optional<std::uint64_t> value = numberIn(system, folder + "/queue/" + name)) {
    return value;
  }
  return numberIn(system, folder + "/../queue/" + name);
}

}  // namespace

bool deviceSeeks(SystemCalls& system, dev_t device) {
  std::optional<std::uint64_t> rotational = queueNumber(system, device, "rotational");
  return !rotational || *rotational != 0;
}

std::optional<std::uint64_t> kernelReadAhead(SystemCalls& system, dev_t device) {
  const std::string bdi = "/sys/class/bdi/";
  if (std::optional<std::uint64_t> kib =
          numberIn(system, bdi + numberOf(major(device), minor(device)) + "/read_ahead_kb")) {
    return *kib * 1024;
  }
  // A partition has no backing device of its own: its disk's number is one folder up.
  std::string disk;
  if (readSystemFile(system, blockFolder(device) + "/../dev", disk) != 0 || disk.empty() ||
      disk.back() != '\n') {
    return std::nullopt;
  }
  disk.pop_back();
  if (disk.find_first_not_of("0123456789:") != std::string::npos) return std::nullopt;
  std::optional<std::uint64_t> kib = numberIn(system, bdi + disk + "/read_ahead_kb");
  if (!kib) return std::nullopt;
  return *kib * 1024;
}

std::optional<std::uint64_t> largestRequest(SystemCalls& system, dev_t device) {
  std::optional<std::uint64_t> kib = queueNumber(system, device, "max_sectors_kb");
  if (!kib) return std::nullopt;
  return *kib * 1024;
}

}  // namespace lopline
