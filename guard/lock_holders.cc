#include "guard/lock_holders.h"

#include <sys/sysmacros.h>

#include <cerrno>

#include "sys/system_file.h"
#include "text/proc_records.h"

namespace lopline {
namespace {

constexpr unsigned writeAndSearch = 2 | 1;

std::string processPath(int pid) { return "/proc/" + std::to_string(pid); }

// A process's files that the run may not look into: only root, and the process's own user
// while the process may be traced, may read them.
bool refused(int error) { return error == -EACCES || error == -EPERM; }

// Who may do what in the directory: its access control list where it has one, else its
// permission bits. A list that cannot be read leaves the bits to tell.
std::vector<AccessEntry> accessOf(SystemCalls& system, const FileDirectory& directory) {
  std::string list;
  if (system.getAttribute(directory.descriptor(), "system.posix_acl_access", list) == 0) {
    std::vector<AccessEntry> entries = accessEntriesOf(list);
    if (!entries.empty()) return entries;
  }
  return accessEntriesOf(static_cast<unsigned>(directory.status().mode.permissions));
}

}  // namespace

LockHolders::LockHolders(SystemCalls& system, const FileDirectory& directory)
    : system_(system),
      directory_(directory),
      runUser_(system.effectiveUser()),
      access_(accessOf(system, directory)) {
  FileStatus file;
  if (system.nameStatus(directory.descriptor(), directory.entryName(), file) == 0) {
    fileOwner_ = file.mode.owner;
  }
}

LockHolder LockHolders::look() {
  std::string locks;
  // Without /proc the holder cannot be told: it may well be a run.
  if (readSystemFile(system_, "/proc/locks", locks) != 0) return LockHolder::aRun;
  std::vector<int> holders = holdersIn(locks);
  if (holders.empty()) return LockHolder::unseen;
  for (int pid : holders) {
    if (pid > 0 && couldBeARun(pid)) return LockHolder::aRun;
  }
  return LockHolder::noRun;
}

// A process that has gone, or that hidepid= keeps from the run, has no status to read.
bool LockHolders::couldBeARun(int pid) {
  std::string status;
  if (readSystemFile(system_, processPath(pid) + "/status", status) != 0) return false;
  std::optional<Credentials> who = credentialsOf(status);
  return !hasEnded(status) && who && mayRunHere(*who) && holdsThisLock(pid);
}

// The file's owner cuts there only where that user may make and remove names in the directory.
// Root's power to pass every check is root's own: root is waited for in any case.
bool LockHolders::mayRunHere(const Credentials& who) const {
  const FileMode& place = directory_.status().mode;
  if (who.user == 0 || who.user == place.owner || who.user == runUser_) return true;
  return who.user == fileOwner_ && grants(access_, place.owner, place.group, who, writeAndSearch);
}

// /proc/locks names the process that took the lock, which may have gone and left it to a
// child, its number then free for any other process. The lock's `lock:` line in the fdinfo of
// one of the process's descriptors shows that it holds it now. Where the run may not look
// (a plain user's run, a process of root's), the process's being alive must do.
bool LockHolders::holdsThisLock(int pid) {
  const std::string place = processPath(pid) + "/fdinfo";
  std::vector<std::string> descriptors;
  int listed = system_.listDirectory(place, descriptors);
  if (refused(listed)) return true;
  if (listed != 0) return false;
  bool blind = false;
  for (const std::string& descriptor : descriptors) {
    std::string path = place + '/';
    path += descriptor;
    std::string fdinfo;
    int read = readSystemFile(system_, path, fdinfo);
    if (read == 0 && namesThisLock(fdinfo)) return true;
    blind = blind || refused(read);
  }
  return blind;
}

bool LockHolders::namesThisLock(const std::string& fdinfo) {
  const FileStatus& place = directory_.status();
  if (holdsFlock(fdinfo, major(place.device), minor(place.device), place.inode)) return true;
  const auto& device = mountDevice();
  return device && holdsFlock(fdinfo, device->first, device->second, place.inode);
}

std::vector<int> LockHolders::holdersIn(const std::string& locks) {
  const FileStatus& place = directory_.status();
  std::vector<int> holders =
      flockHolders(locks, major(place.device), minor(place.device), place.inode);
  if (!holders.empty()) return holders;
  const auto& device = mountDevice();
  return device ? flockHolders(locks, device->first, device->second, place.inode) : holders;
}

// The lock's file shows under the device of its file system's mount, which on btrfs differs
// from what stat shows (each subvolume has a number of its own): mountinfo tells it, by the
// mount that fdinfo gives the run's own descriptor of the directory.
const std::optional<std::pair<unsigned, unsigned>>& LockHolders::mountDevice() {
  if (mountDevice_) return *mountDevice_;
  mountDevice_.emplace();
  std::string fdinfo, mounts;
  if (readSystemFile(system_, "/proc/self/fdinfo/" + std::to_string(directory_.descriptor()),
                     fdinfo) != 0 ||
      readSystemFile(system_, "/proc/self/mountinfo", mounts) != 0) {
    return *mountDevice_;
  }
  std::optional<int> mount = mountIdOf(fdinfo);
  if (!mount) return *mountDevice_;
  auto device = mountDeviceOf(mounts, *mount);
  const FileStatus& place = directory_.status();
  if (device && *device != std::pair{major(place.device), minor(place.device)}) {
    *mountDevice_ = device;
  }
  return *mountDevice_;
}

}  // namespace lopline
