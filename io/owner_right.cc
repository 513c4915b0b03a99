/*
 * Settles the ownership question in steps: same user, then the process's capabilities, then its
 * user namespace's map.
 */
#include "io/owner_right.h"

#include <string>

#include "io/system_file.h"
#include "text/system_files.h"

namespace lopline {

bool mayGiveOwner(SystemCalls& system, uid_t runUser, uid_t owner) {
  constexpr int capabilityToChown = 0;  // CAP_CHOWN
  if (runUser == owner) return true;
  std::string status;
  if (readSystemFile(system, "/proc/self/status", status) != 0) return runUser == 0;
  // Even root is refused here without the capability.
  if (!hasCapability(status, capabilityToChown)) return false;
  std::string users;
  // With no readable map, the capability alone decides.
  if (readSystemFile(system, "/proc/self/uid_map", users) != 0) return true;
  return idMapped(users, owner);
}

}  // namespace lopline
