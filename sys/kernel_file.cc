// PosixSystemCalls::openKernelFile: a file that the kernel keeps under /proc, and nothing that
// someone mounted in its place.
//
// In a user namespace of their own a plain user is root and may mount in a mount namespace of
// theirs: a file of theirs bound over /proc/sys/kernel/overflowuid or over a process's uid_map
// is what a run in a user namespace nested in that one reads there. What the owner rule learns
// of the run's namespace must come from the kernel, so the file is reached inside the one mount
// of a proc file system whose root /proc is, never crossing into another mount (openat2's
// RESOLVE_NO_XDEV), and through no link but proc's own "self".
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "sys/system_calls.h"

namespace lopline {
namespace {

constexpr ino_t procRootInode = 1;  // the kernel's PROC_ROOT_INO

// Whether `directory` is the root of a proc file system, not a directory within one bound there.
bool isProcRoot(int directory) {
  struct statfs fileSystem;
  struct stat root;
  return ::fstatfs(directory, &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC &&
         ::fstat(directory, &root) == 0 && root.st_ino == procRootInode;
}

}  // namespace

int PosixSystemCalls::openKernelFile(const std::string& path) {
  constexpr std::string_view top = "/proc/";
  if (!path.starts_with(top)) return -EINVAL;
  int proc = ::open("/proc", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (proc < 0) return -errno;
  int fd = -ENOENT;
  if (isProcRoot(proc)) {
    struct open_how how = {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    // A kernel before 5.6 has no openat2 (ENOSYS): nothing is read, as where /proc is missing.
    long opened = ::syscall(SYS_openat2, proc, path.c_str() + top.size(), &how, sizeof how);
    fd = opened < 0 ? -errno : static_cast<int>(opened);
  }
  ::close(proc);
  return fd;
}

}  // namespace lopline
