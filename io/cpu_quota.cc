/*
 * Finds the group whose cpu controller governs this process from two /proc tables, then walks its
 * folders upward and keeps the smallest limit met. limitOf hides that version 2 keeps limit and
 * period in one file and version 1 in two.
 */
#include "io/cpu_quota.h"

#include <algorithm>
#include <string>

#include "sys/system_file.h"
#include "text/cpu_controller.h"

namespace lopline {
namespace {

// The limit that the group of `folder` sets itself.
std::optional<double> limitOf(SystemCalls& system, const CpuController& controller,
                              const std::string& folder) {
  std::string text;
  if (controller.version2) {
    if (readSystemFile(system, folder + "/cpu.max", text) != 0) return std::nullopt;
    return processorsOfCpuMax(text);
  }
  std::string period;
  if (readSystemFile(system, folder + "/cpu.cfs_quota_us", text) != 0 ||
      readSystemFile(system, folder + "/cpu.cfs_period_us", period) != 0) {
    return std::nullopt;
  }
  return processorsOfCfs(text, period);
}

}  // namespace

std::optional<double> processorQuota(SystemCalls& system) {
  std::string cgroups;
  std::string mounts;
  if (readSystemFile(system, "/proc/self/cgroup", cgroups) != 0 ||
      readSystemFile(system, "/proc/self/mountinfo", mounts) != 0) {
    return std::nullopt;
  }
  std::optional<CpuController> controller = findCpuController(cgroups, mounts);
  if (!controller) return std::nullopt;
  std::optional<double> smallest;
  // A group may use no more than any group above it allows.
  for (std::string folder = controller->group;; folder = parentFolder(folder)) {
    // A level with no limit is passed over, not taken as the end: 4, none and 2.5 give 2.5.
    if (std::optional<double> limit = limitOf(system, *controller, folder)) {
      smallest = smallest ? std::min(*smallest, *limit) : *limit;
    }
    // Tested after the look, so the top folder's own limit counts too.
    if (folder.size() <= controller->top.size()) break;
  }
  return smallest;
}

}  // namespace lopline
