#pragma once

#include <sys/stat.h>

#include <string>

#include "tests/end_to_end/program.h"

namespace lopline::testing {

inline const std::string temporaryName = "$tmp$tmp.666";
// The name under which the finished new file waits to be exchanged for the former one.
inline const std::string exchangeName = "$tmp$tmp.667";

// "line N" with CR LF, for N from `from` to `to`.
std::string numberedLines(int from, int to);

// Lines of exactly `width` bytes each, CR LF included, numbered from `from` to `to`: a few of
// them fill the program's large blocks.
std::string wideLines(int from, int to, std::size_t width);

// What lstat tells of `path`: its mode, owner and group among it. A path with nothing under it
// fails the test that asks.
struct stat statOf(const std::filesystem::path& path);

// The access control list of `path` as `getfacl -cp` writes it, one entry a line (the owner's,
// the group's and the others' bits among them, the mask where there is one), read from the file
// itself, with no tool; empty when it cannot be read.
std::string accessControlListOf(const std::filesystem::path& path);

// Checks that `found` lists exactly what `expected` lists. Tells which names differ and where
// their bytes part, rather than printing files of megabytes.
void expectSameDisk(const DiskSnapshot& found, const DiskSnapshot& expected);

// A file system of its own mounted at the directory `where` (made if missing) while the object
// lives, in a mount namespace of the test's own process, which the programs it starts inherit:
// nothing of the machine's mounts changes, and the mount goes with the process at the latest.
class ScratchMount {
 public:
  ScratchMount(const std::filesystem::path& where, const char* type, const char* options);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  // False where this process may not mount (no CAP_SYS_ADMIN, a container that forbids it).
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

}  // namespace lopline::testing
