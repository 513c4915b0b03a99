#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lopline {

// Who a process is when the kernel checks its permissions: its effective user and group and
// its further groups, as /proc/PID/status tells them.
struct Credentials {
  std::uint32_t user = 0;
  std::uint32_t group = 0;
  std::vector<std::uint32_t> groups;
};

// One entry of a POSIX access control list: whom it is for (`tag`, and `id` for a named user
// or group) and its bits (4 read, 2 write, 1 search).
struct AccessEntry {
  enum Tag : std::uint16_t {
    fileOwner = 0x01,
    namedUser = 0x02,
    fileGroup = 0x04,
    namedGroup = 0x08,
    mask = 0x10,
    others = 0x20,
  };
  std::uint16_t tag = 0;
  std::uint16_t bits = 0;
  std::uint32_t id = 0;
};

// The entries of the access control list that the extended attribute system.posix_acl_access
// holds; none where the bytes are not such a list.
std::vector<AccessEntry> accessEntriesOf(std::string_view attribute);

// The three entries that the permission bits of a file without a list stand for.
std::vector<AccessEntry> accessEntriesOf(unsigned permissions);

// Whether the kernel grants `who` each of the `wanted` bits on a file of `owner` and `group`
// whose access is `entries`, as it checks a process without privilege: root's right to pass
// any check is left to the caller.
bool grants(const std::vector<AccessEntry>& entries, std::uint32_t owner, std::uint32_t group,
            const Credentials& who, unsigned wanted);

}  // namespace lopline
