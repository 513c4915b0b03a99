#include "text/permission_check.h"

#include <algorithm>

namespace lopline {
namespace {

// The attribute's numbers are little-endian whatever the processor.
std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

bool inGroup(const Credentials& who, std::uint32_t group) {
  return who.group == group || std::find(who.groups.begin(), who.groups.end(), group) !=
                                   who.groups.end();
}

bool hasAll(unsigned bits, unsigned wanted) { return (bits & wanted) == wanted; }

}  // namespace

std::vector<AccessEntry> accessEntriesOf(std::string_view attribute) {
  constexpr std::uint32_t version = 2;
  constexpr std::size_t header = 4;
  constexpr std::size_t entrySize = 8;
  if (attribute.size() < header || (attribute.size() - header) % entrySize != 0 ||
      littleEndian(attribute, 0, 4) != version) {
    return {};
  }
  std::vector<AccessEntry> entries;
  for (std::size_t at = header; at < attribute.size(); at += entrySize) {
    entries.push_back({static_cast<std::uint16_t>(littleEndian(attribute, at, 2)),
                       static_cast<std::uint16_t>(littleEndian(attribute, at + 2, 2)),
                       littleEndian(attribute, at + 4, 4)});
  }
  return entries;
}

std::vector<AccessEntry> accessEntriesOf(unsigned permissions) {
  return {{AccessEntry::fileOwner, static_cast<std::uint16_t>(permissions >> 6 & 7), 0},
          {AccessEntry::fileGroup, static_cast<std::uint16_t>(permissions >> 3 & 7), 0},
          {AccessEntry::others, static_cast<std::uint16_t>(permissions & 7), 0}};
}

// The kernel's order: the owner's entry for the owner; a named user's entry, within the mask;
// then every group entry that the process is in, any one that has all the bits, within the
// mask, and none at all for a process in a group whose entries lack them; the others' entry
// only for a process in none of those groups.
bool grants(const std::vector<AccessEntry>& entries, std::uint32_t owner, std::uint32_t group,
            const Credentials& who, unsigned wanted) {
  unsigned mask = 7;
  for (const AccessEntry& entry : entries) {
    if (entry.tag == AccessEntry::mask) mask = entry.bits;
  }
  bool inAGroup = false;
  for (const AccessEntry& entry : entries) {
    switch (entry.tag) {
      case AccessEntry::fileOwner:
        if (who.user == owner) return hasAll(entry.bits, wanted);
        break;
      case AccessEntry::namedUser:
        if (who.user == entry.id) return hasAll(entry.bits & mask, wanted);
        break;
      case AccessEntry::fileGroup:
      case AccessEntry::namedGroup:
        if (inGroup(who, entry.tag == AccessEntry::fileGroup ? group : entry.id)) {
          if (hasAll(entry.bits, wanted)) return hasAll(entry.bits & mask, wanted);
          inAGroup = true;
        }
        break;
      case AccessEntry::others:
        return !inAGroup && hasAll(entry.bits, wanted);
      default:
        break;
    }
  }
  return false;
}

}  // namespace lopline
