#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "text/permission_check.h"

namespace lopline {

// What lopline reads in the texts that the kernel keeps under /proc. Each takes the text whole
// and answers nothing (an empty list, no value) where the text does not say.

// The processes that hold a flock lock on the file `inode` of the device `major`:`minor`, from
// the text of /proc/locks. Processes waiting for such a lock are not holders.
std::vector<int> flockHolders(std::string_view locks, unsigned major, unsigned minor,
                              std::uint64_t inode);

// Whether the descriptor holds a flock lock on the file `inode` of the device `major`:`minor`,
// from the text of /proc/PID/fdinfo/FD: its `lock:` lines are the locks that the descriptor's
// open file holds, whichever process took them.
bool holdsFlock(std::string_view fdinfo, unsigned major, unsigned minor, std::uint64_t inode);

// The mount that a descriptor's file lies on, from the text of /proc/PID/fdinfo/FD.
std::optional<int> mountIdOf(std::string_view fdinfo);

// The device, as major and minor, of the file system of the mount `id`, from the text of
// /proc/PID/mountinfo: the number that /proc/locks and fdinfo give a lock's file, which on
// btrfs is not the one that stat shows.
std::optional<std::pair<unsigned, unsigned>> mountDeviceOf(std::string_view mountinfo, int id);

// Who a process is, from the text of /proc/PID/status: its effective user and group and its
// further groups.
std::optional<Credentials> credentialsOf(std::string_view status);

// Whether the process has ended and only waits to be reaped (a zombie), from the text of
// /proc/PID/status: it holds no descriptors any more.
bool hasEnded(std::string_view status);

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

// Whether a map, the text of /proc/self/uid_map or gid_map, is the one line of the first user
// namespace: every id, 0 to 4294967294, is itself.
bool mapsEveryId(std::string_view map);

// The one number of a file such as /proc/sys/kernel/overflowuid.
std::optional<std::uint32_t> soleNumberOf(std::string_view text);

// A device as major and minor number.
using DeviceNumber = std::pair<unsigned, unsigned>;

// Whether the proc file system mounted last at /proc, by the text of /proc/self/mountinfo, keeps
// other users' processes from view (hidepid= other than 0 or off).
bool procHidesProcesses(std::string_view mountinfo);

// Whether a process maps the file `inode` of one of `devices` shared and writable ("rw-s" or
// "-w-s"), from the text of its /proc/PID/maps: it may write to the file with no descriptor.
bool mapsSharedWritable(std::string_view maps, const std::vector<DeviceNumber>& devices,
                        std::uint64_t inode);

}  // namespace lopline
