#include "io/storage_device.h"

#include <sys/sysmacros.h>

#include <string>

#include "sys/system_file.h"

namespace lopline {

bool deviceSeeks(SystemCalls& system, dev_t device) {
  const std::string folder =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string rotational;
  // A partition has no queue of its own: it is its disk's, one folder up.
  if (readSystemFile(system, folder + "/queue/rotational", rotational) != 0 &&
      readSystemFile(system, folder + "/../queue/rotational", rotational) != 0) {
    return true;
  }
  return rotational != "0\n";
}

}  // namespace lopline
