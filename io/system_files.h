#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lopline {

// What lopline reads in the texts that the kernel keeps under /proc. Each takes the text whole
// and answers nothing (an empty list, no value) where the text does not say.

// The processes that hold a flock lock on the file `inode` of the device `major`:`minor`, from
// the text of /proc/locks. Processes waiting for such a lock are not holders.
std::vector<int> flockHolders(std::string_view locks, unsigned major, unsigned minor,
                              std::uint64_t inode);

// The effective user of a process, from the text of /proc/PID/status.
std::optional<std::uint32_t> effectiveUserOf(std::string_view status);

// Whether the process has the capability numbered `capability` in effect, from the text of
// /proc/PID/status.
bool hasCapability(std::string_view status, int capability);

// Whether the user or group `id`, as this process sees it, is one of the ids that its namespace
// maps, from the text of /proc/self/uid_map or gid_map.
bool idMapped(std::string_view map, std::uint32_t id);

// The open flags of a descriptor, from the text of /proc/PID/fdinfo/FD.
std::optional<unsigned> openFlagsOf(std::string_view fdinfo);

}  // namespace lopline
