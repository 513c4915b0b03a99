#pragma once

// What the kernel's calls give back, as SystemCalls hands it on: for the files that hold
// PosixSystemCalls (name_calls.cc, descriptor_calls.cc, process_calls.cc, kernel_file.cc).

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include "sys/system_calls.h"

namespace lopline::posix {

// The call's own answer where it worked, else the negated errno.
inline int result(int value) { return value < 0 ? -errno : value; }
inline ssize_t result(ssize_t value) { return value < 0 ? -errno : value; }

inline FileStatus statusOf(const struct stat& info) {
  return {S_ISREG(info.st_mode),
          S_ISDIR(info.st_mode),
          S_ISLNK(info.st_mode),
          {info.st_mode & 07777, info.st_uid, info.st_gid},
          info.st_dev,
          info.st_ino,
          static_cast<std::uint64_t>(info.st_size),
          info.st_mtim.tv_sec,
          info.st_mtim.tv_nsec,
          info.st_ctim.tv_sec,
          info.st_ctim.tv_nsec,
          static_cast<std::uint64_t>(info.st_nlink)};
}

}  // namespace lopline::posix
