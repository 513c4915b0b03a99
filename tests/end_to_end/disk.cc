/*
 * Builds text of known size, reads a file's mode and access list from the kernel, compares two
 * pictures of a directory and mounts a file system for a test. The readers look at the name
 * itself, not at what a symbolic link points to. The comparison records each difference as a test
 * failure and goes on, so one call can tell several. Mounting may be refused, so its outcome is
 * kept for the test to ask before relying on it.
 */
#include "tests/end_to_end/disk.h"

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace lopline::testing {
namespace {

// The bytes themselves when they are short, else their size and where they part from `other`.
std::string described(const std::string& bytes, const std::string& other) {
  if (bytes.size() <= 200) return "\"" + bytes + "\"";
  // Both ends are given, so the search stops at the end of the shorter text: 300 bytes that
  // `other` merely continues part at 300, and against an empty `other` they part at 0.
  auto parted = std::mismatch(bytes.begin(), bytes.end(), other.begin(), other.end());
  return std::to_string(bytes.size()) + " bytes, first different at " +
         std::to_string(parted.first - bytes.begin());
}

// A user's or a group's name, as getfacl shows it; the number where there is none.
std::string userNameOf(uid_t user) {
  const struct passwd* entry = ::getpwuid(user);
  return entry ? entry->pw_name : std::to_string(user);
}

std::string groupNameOf(gid_t group) {
  const struct group* entry = ::getgrgid(group);
  return entry ? entry->gr_name : std::to_string(group);
}

}  // namespace

struct stat statOf(const std::filesystem::path& path) {
  // Zeroed, so that a failed lstat, which marks the test but does not stop it, hands back zeros.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::string numberedLines(int from, int to) {
  std::string text;
  for (int line = from; line <= to; ++line) text += "line " + std::to_string(line) + "\r\n";
  return text;
}

std::string wideLines(int from, int to, std::size_t width) {
  std::string text;
  for (int line = from; line <= to; ++line) {
    std::string number = std::to_string(line);
    text += number + std::string(width - 2 - number.size(), '.') + "\r\n";
  }
  return text;
}

std::string accessControlListOf(const std::filesystem::path& path) {
  // The kernel's form of the list (system.posix_acl_access): a version, then entries of a tag,
  // the bits and a user or group number, as linux/posix_acl_xattr.h lays them out.
  struct Entry {
    std::uint16_t tag;
    std::uint16_t bits;
    std::uint32_t id;
  };
  auto line = [](const char* kind, const std::string& id, unsigned bits) {
    return std::string(kind) + ":" + id + ":" + (bits & 4 ? "r" : "-") + (bits & 2 ? "w" : "-") +
           (bits & 1 ? "x" : "-") + "\n";
  };
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "";
  char bytes[4096];
  ssize_t size = ::lgetxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
  // The shift binds before the mask: mode 0640 gives 6, 4 and 0, thus "rw-", "r--" and "---".
  if (size < 0) {
    // No list of its own: the bits alone, as getfacl tells them.
    return line("user", "", info.st_mode >> 6 & 7) + line("group", "", info.st_mode >> 3 & 7) +
           line("other", "", info.st_mode & 7);
  }
  std::string text;
  // Starts after the 4 bytes of the version and takes 8 bytes an entry; an incomplete entry at the
  // end is left out.
  for (ssize_t at = 4; at + static_cast<ssize_t>(sizeof(Entry)) <= size; at += sizeof(Entry)) {
    Entry entry;
    std::memcpy(&entry, bytes + at, sizeof entry);
    switch (entry.tag) {
      case 0x01: text += line("user", "", entry.bits); break;
      case 0x02: text += line("user", userNameOf(entry.id), entry.bits); break;
      case 0x04: text += line("group", "", entry.bits); break;
      case 0x08: text += line("group", groupNameOf(entry.id), entry.bits); break;
      case 0x10: text += line("mask", "", entry.bits); break;
      case 0x20: text += line("other", "", entry.bits); break;
      default: text += "tag " + std::to_string(entry.tag) + "\n";
    }
  }
  return text;
}

void expectSameDisk(const DiskSnapshot& found, const DiskSnapshot& expected) {
  for (const auto& [name, bytes] : expected) {
    auto there = found.find(name);
    if (there == found.end()) {
      ADD_FAILURE() << "nothing under \"" << name << "\", expected " << described(bytes, "");
    } else if (there->second != bytes) {
      ADD_FAILURE() << "\"" << name << "\" holds " << described(there->second, bytes)
                    << ", expected " << described(bytes, there->second);
    }
  }
  // The first pass cannot see names that only `found` has, such as a leftover temporary file.
  for (const auto& [name, bytes] : found) {
    if (!expected.count(name)) {
      ADD_FAILURE() << "unexpected \"" << name << "\" holding " << described(bytes, "");
    }
  }
}

ScratchMount::ScratchMount(const std::filesystem::path& where, const char* type,
                           const char* options)
    : where_(where) {
  std::filesystem::create_directories(where_);
  // The order matters: the new namespace starts as a copy whose mounts may still be shared with
  // the machine's, so they are made private before anything is mounted.
  if (::unshare(CLONE_NEWNS) != 0) return;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  mounted_ = ::mount(type, where_.c_str(), type, 0, options) == 0;
}

ScratchMount::~ScratchMount() {
  // Detaching succeeds even while something still uses the mount.
  if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
}

}  // namespace lopline::testing
