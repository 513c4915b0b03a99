#include "guard/owner_right.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "sys/failure.h"
#include "sys/system_file.h"
#include "text/proc_records.h"

namespace lopline {
namespace {

constexpr std::uint32_t defaultOverflowId = 65534;  // the kernel's, nobody and nogroup
constexpr uid_t unchangedUser = static_cast<uid_t>(-1);
constexpr gid_t unchangedGroup = static_cast<gid_t>(-1);

std::uint32_t overflowId(SystemCalls& system, const std::string& path) {
  std::string text;
  if (readKernelFile(system, path, text) != 0) return defaultOverflowId;
  return soleNumberOf(text).value_or(defaultOverflowId);
}

}  // namespace

RunUser runUserOf(SystemCalls& system) {
  RunUser run{system.effectiveUser(), std::nullopt, std::nullopt};
  std::string users;
  if (readKernelFile(system, "/proc/self/uid_map", users) == 0 && mapsEveryId(users)) return run;
  run.unmappedUser = overflowId(system, "/proc/sys/kernel/overflowuid");
  run.unmappedGroup = overflowId(system, "/proc/sys/kernel/overflowgid");
  return run;
}

bool mayGiveOwner(SystemCalls& system, const RunUser& run, uid_t owner) {
  constexpr int capabilityToChown = 0;  // CAP_CHOWN
  // Not even where the run reads as that user too: the file may be root's, or anybody's whom
  // the namespace does not map.
  if (owner == run.unmappedUser) return false;
  if (run.id == owner) return true;
  std::string status;
  if (readKernelFile(system, "/proc/self/status", status) != 0) return run.id == 0;
  if (!hasCapability(status, capabilityToChown)) return false;
  std::string users;
  if (readKernelFile(system, "/proc/self/uid_map", users) != 0) return true;
  return idMapped(users, owner);
}

bool giveFormerOwner(SystemCalls& system, const RunUser& run, int to, const FileMode& former) {
  bool own = run.id == former.owner;
  // Given, the id that every unmapped group reads as names the one group mapped to it, which
  // need not be the file's: the new file keeps the group it was made with instead.
  if (former.group != run.unmappedGroup) {
    int changed = system.changeOwner(to, own ? unchangedUser : former.owner, former.group);
    if (changed != -EPERM && changed != -EINVAL) {
      recordIfFailed(changed);
      return true;
    }
  }
  if (!own) recordIfFailed(system.changeOwner(to, former.owner, unchangedGroup));
  return false;
}

}  // namespace lopline
