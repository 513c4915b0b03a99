#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lopline {

// Where the limit of this process's control group on processor time lies: its group's folder
// under the cpu controller's mount, and that mount's top, the highest folder of it that the
// process sees, as /proc/self/cgroup and /proc/self/mountinfo tell them.
struct CpuController {
  bool version2 = false;  // cpu.max; the first version's cpu.cfs_quota_us and cpu.cfs_period_us
  std::string group;      // the process's folder
  std::string top;        // the mount point
};

// The cpu controller of a process whose /proc/self/cgroup and mountinfo read `cgroups` and
// `mounts`: of the first version where it is mounted so (a host may have both, its cpu
// controller on the first), of the second otherwise; none where neither shows.
std::optional<CpuController> findCpuController(std::string_view cgroups, std::string_view mounts);

// The folder above `folder`; `folder` itself at the top.
std::string parentFolder(const std::string& folder);

// The processors' worth of time a group may use: quota over period, from cpu.max ("max 100000",
// "50000 100000") or from cpu.cfs_quota_us ("-1", "50000") and cpu.cfs_period_us ("100000").
// None where the group has no limit or the text does not tell.
std::optional<double> processorsOfCpuMax(std::string_view text);
std::optional<double> processorsOfCfs(std::string_view quota, std::string_view period);

}  // namespace lopline
