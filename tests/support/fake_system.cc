#include "tests/support/fake_system.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

#include "sys/user_break.h"

namespace lopline::testing {

// The table is indexed by the enum's value, so its entries must stand in the order of Call. The
// assertion compares only the counts: two swapped entries would compile and put wrong names in the
// log.
const char* FakeSystem::nameOf(Call call) {
  static const char* const names[] = {
      "openPathStep",      "readLink",        "reopenDirectory", "lockExclusive",
      "pause",             "duplicate",       "openForReading",  "fileFlags",
      "setFileFlags",      "createExclusive", "read",            "write",
      "seek",              "sync",            "syncDirectory",   "close",
      "isCharacterDevice", "isTerminal",      "fileStatus",      "nameStatus",
      "rename",            "erase",           "readAt",          "isCached",
      "usableProcessors",  "setPermissions",  "changeOwner",     "setLease",
      "getLease",          "listAttributes",  "getAttribute",    "setAttribute",
      "removeAttribute",   "link",            "exchange",        "openSystemFile",
      "openKernelFile",    "listDirectory",   "pathStatus",      "userName",
      "utcOffset",         "mayWriteDirectory", "readAhead",
      "createUnnamed",     "linkOpenFile",      "dropFromCache"};
  static_assert(std::size(names) == callKinds, "a name for every kind of call");
  return names[static_cast<int>(call)];
}

// Plants a fault for the nth call of one kind, counted from 1 because enter raises the count
// before it looks. The error is a positive errno, negated on return; a second fault for the same
// call replaces the first. EINTR also raises SIGINT, which without a handler would end the test
// process.
void FakeSystem::failCall(Call call, int nth, int error) {
  // A break is taken by the run's handling of breaks, as the program installs it when it starts.
  if (error == EINTR) installBreakHandling();
  faults_[{static_cast<int>(call), nth}] = error;
}

// The broken call returns -EINTR after the signal has been raised, and does none of its own work.
void FakeSystem::breakAtCall(Call call, int nth) { failCall(call, nth, EINTR); }

// Puts another file under the name just before the call, as another process might. Handles already
// open keep the old file, which stays reachable as the name with "~" added, while the name now
// leads to a new inode. The name is a full path as pathOf builds it. If nothing has that name at
// that moment, nothing is swapped.
void FakeSystem::swapBeforeCall(Call call, int nth, const std::string& name) {
  beforeCall(call, nth, [name](FakeSystem& system) {
    if (!system.exists(name)) return;
    system.files[name + "~"] = system.files[name];
    system.files[name] = system.newFile("impostor", {0644, 1000, 1000});
  });
}

// The deed runs inside enter, after the call is logged and before the method looks anything up, so
// the method sees what the deed changed. One deed is kept for each call number; a later one
// replaces it.
void FakeSystem::beforeCall(Call call, int nth, std::function<void(FakeSystem&)> deed) {
  deeds_[{static_cast<int>(call), nth}] = std::move(deed);
}

// Gives each file an inode of its own from a rising counter. Hard links share one File, so equal
// inodes mean the same file and a replaced file shows up as a different one.
std::shared_ptr<FakeSystem::File> FakeSystem::newFile(std::string bytes, const FileMode& mode) {
  auto file = std::make_shared<File>();
  file->bytes = std::move(bytes);
  file->mode = mode;
  file->inode = nextInode_++;
  return file;
}

// Replaces whatever the name held with a new file; handles open on the old one go on reading the
// old bytes.
void FakeSystem::putFile(const std::string& name, std::string bytes, mode_t permissions) {
  files[name] = newFile(std::move(bytes), {permissions, 1000, 1000});
}

// Joins by plain concatenation, which works because a prefix is empty or ends in a slash: "logs/"
// and "a" give "logs/a". A handle that is not in directories_ adds nothing, so the name is taken
// from the current directory.
std::string FakeSystem::pathOf(int directory, const std::string& name) const {
  auto found = directories_.find(directory);
  return found == directories_.end() ? name : found->second + name;
}

std::string FakeSystem::contents(const std::string& name) const {
  auto found = files.find(name);
  return found == files.end() ? "<none>" : found->second->bytes;
}

// The common gate of the calls; callers return at once on a nonzero result. The order matters: the
// call is logged and the watched files are recorded before the deed runs, so the record shows the
// state the call found. The fault is looked up last, by the number taken at the start, so calls
// the deed makes itself do not shift it.
int FakeSystem::enter(Call call, const std::string& what) {
  // Recursive because a deed runs with the lock held and may call the system again on the same
  // thread. The lock also covers the log and counts when the thread that reads ahead makes its
  // calls.
  std::lock_guard<std::recursive_mutex> hold(noting_);
  int nth = ++counts_[static_cast<int>(call)];
  log.push_back(std::string(nameOf(call)) + " " + what);
  calls.push_back(call);
  if (!watched.empty()) {
    before.emplace_back();
    for (const std::string& name : watched) before.back().push_back(contents(name));
  }
  // Time passes only on the fake clock, so a slow call costs the test no real waiting.
  auto cost = callMilliseconds.find(call);
  if (cost != callMilliseconds.end()) clockMilliseconds += cost->second;
  auto deed = deeds_.find({static_cast<int>(call), nth});
  if (deed != deeds_.end()) deed->second(*this);
  auto fault = faults_.find({static_cast<int>(call), nth});
  if (fault == faults_.end()) return 0;
  // A break as the kernel delivers one: SIGINT to the calling thread, taken by the run's handler
  // before the call returns, or held back while the thread holds breaks.
  if (fault->second == EINTR) ::raise(SIGINT);
  return -fault->second;
}

// Names a handle for the log. It searches the handle tables, so it must not be used from a thread
// that runs beside one opening or closing files.
std::string FakeSystem::describe(int fd) const {
  if (fd == 1) return "<output>";
  if (fd == 2) return "<errors>";
  auto found = handles_.find(fd);
  if (found != handles_.end()) return found->second.name;
  auto directory = directories_.find(fd);
  if (directory == directories_.end()) return "<bad handle>";
  return directory->second.empty() ? "." : directory->second;
}

// Files and directories draw from the same counter, so a number stands in at most one of the two
// tables. Numbers are not handed out again, and a handle used after its close gives -EBADF instead
// of reaching another file.
int FakeSystem::newDirectoryHandle(const std::string& prefix) {
  directories_[nextHandle_] = prefix;
  return nextHandle_++;
}

// Directories are the prefixes of names: the current one is the empty prefix, any other ends in
// a slash. Every name that no file holds is a directory, as directoriesMode has it.
int FakeSystem::openPathStep(int directory, const std::string& name) {
  std::string prefix = pathOf(directory, "");
  if (int error = enter(Call::openPathStep, prefix + name)) return error;
  if (name.empty()) return -ENOENT;
  if (name == "/") return newDirectoryHandle("/");
  if (name == ".") return newDirectoryHandle(prefix);
  if (name == "..") {
    // The search starts before the closing slash: "a/b/" gives "a/", and "a/" has no earlier slash
    // and gives the empty prefix. For "/" the subtraction wraps to the largest value, the search
    // covers the whole string, finds the slash at 0 and the root stays its own parent.
    std::size_t slash = prefix.empty() ? std::string::npos : prefix.rfind('/', prefix.size() - 2);
    return newDirectoryHandle(slash == std::string::npos ? "" : prefix.substr(0, slash + 1));
  }
  auto found = files.find(prefix + name);
  if (found == files.end()) return newDirectoryHandle(prefix + name + "/");
  handles_[nextHandle_] = {found->second, prefix + name, 0};
  return nextHandle_++;
}

// Nothing here is a symbolic link, so the answer is what Linux gives for a path that is not one;
// the target string is left as it was.
int FakeSystem::readLink(int pathStep, std::string&) {
  if (int error = enter(Call::readLink, describe(pathStep))) return error;
  return -EINVAL;
}

// The new handle has its own number for the same prefix, so closing either one leaves the other
// usable.
int FakeSystem::reopenDirectory(int pathStep) {
  if (int error = enter(Call::reopenDirectory, describe(pathStep))) return error;
  auto found = directories_.find(pathStep);
  if (found == directories_.end()) return -ENOTDIR;
  return newDirectoryHandle(found->second);
}

// Locks apply to directory handles only. The flag plays another holder of the lock; no lock is
// recorded, so repeated calls give the same answer.
int FakeSystem::lockExclusive(int fd) {
  if (int error = enter(Call::lockExclusive, describe(fd))) return error;
  if (!directories_.count(fd)) return -EBADF;
  return directoriesLocked ? -EWOULDBLOCK : 0;
}

// Returns at once and moves the fake clock on; a cost set for this kind of call in
// callMilliseconds is added on top.
int FakeSystem::pause(int milliseconds) {
  if (int error = enter(Call::pause, std::to_string(milliseconds))) return error;
  clockMilliseconds += milliseconds;
  return 0;
}

// Copies the handle as it stands, position and lease included; after that, reads through one do
// not move the other.
int FakeSystem::duplicate(int fd) {
  if (int error = enter(Call::duplicate, describe(fd))) return error;
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  handles_[nextHandle_] = found->second;
  return nextHandle_++;
}

// Finds files only, so a directory's name gives -ENOENT. The handle shares the File, and a later
// rename, exchange or erase of the name does not change what it reads.
int FakeSystem::openForReading(int directory, const std::string& name) {
  std::string path = pathOf(directory, name);
  if (int error = enter(Call::openForReading, path)) return error;
  auto found = files.find(path);
  if (found == files.end() || name.empty()) return -ENOENT;
  handles_[nextHandle_] = {found->second, path, 0};
  return nextHandle_++;
}

int FakeSystem::fileFlags(int fd) {
  if (int error = enter(Call::fileFlags, describe(fd))) return error;
  return handles_.count(fd) ? 04000 : -EBADF;  // O_NONBLOCK, as openForReading leaves it
}

int FakeSystem::setFileFlags(int fd, int) {
  if (int error = enter(Call::setFileFlags, describe(fd))) return error;
  return handles_.count(fd) ? 0 : -EBADF;
}

// The name is taken at once and fails with -EEXIST if a file has it. The file starts empty with
// mode 0600 and owner and group 0, so a test can see whether the run then sets them.
int FakeSystem::createExclusive(int directory, const std::string& name) {
  std::string path = pathOf(directory, name);
  if (int error = enter(Call::createExclusive, path)) return error;
  if (name.empty()) return -ENOENT;
  if (exists(path)) return -EEXIST;
  auto file = newFile("", {0600, 0, 0});
  files[path] = file;
  handles_[nextHandle_] = {file, path, 0, true};
  return nextHandle_++;
}

// The file is held by its handle alone: without linkOpenFile it vanishes at the last close. The
// name "<unnamed>" is the mark linkOpenFile looks for. With unnamedFiles off it answers as a file
// system without such files does.
int FakeSystem::createUnnamed(int directory) {
  if (int error = enter(Call::createUnnamed, describe(directory))) return error;
  if (!unnamedFiles) return -EOPNOTSUPP;
  handles_[nextHandle_] = {newFile("", {0600, 0, 0}), "<unnamed>", 0, true};
  return nextHandle_++;
}

int FakeSystem::linkOpenFile(int fd, int directory, const std::string& name) {
  std::string path = pathOf(directory, name);
  if (int error = enter(Call::linkOpenFile, describe(fd) + " -> " + path)) return error;
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  if (name.empty()) return -ENOENT;
  if (exists(path)) return -EEXIST;
  files[path] = found->second.file;
  ++files[path]->statusChanges;
  // Duplicates of the handle carry the mark too, so each handle open on this file is renamed;
  // later log entries then show the path.
  for (auto& [handle, open] : handles_) {
    if (open.file == found->second.file && open.name == "<unnamed>") open.name = path;
  }
  return 0;
}

// Null for a directory, an unknown number and the standard streams. The pointer is borrowed and
// lasts only while a handle or a name still holds the file.
FakeSystem::File* FakeSystem::fileOf(int fd) {
  auto found = handles_.find(fd);
  return found == handles_.end() ? nullptr : found->second.file.get();
}

int FakeSystem::changeOwner(int fd, uid_t owner, gid_t group) {
  if (int error = enter(Call::changeOwner, describe(fd))) return error;
  File* file = fileOf(fd);
  if (!file) return -EBADF;
  // An id of -1 means leave it unchanged, as in fchown.
  if (owner != static_cast<uid_t>(-1)) file->mode.owner = owner;
  if (group != static_cast<gid_t>(-1)) file->mode.group = group;
  ++file->statusChanges;
  return 0;
}

int FakeSystem::setPermissions(int fd, mode_t permissions) {
  if (int error = enter(Call::setPermissions, describe(fd))) return error;
  File* file = fileOf(fd);
  if (!file) return -EBADF;
  file->mode.permissions = permissions;
  ++file->statusChanges;
  return 0;
}

// A read lease is refused while another process writes the file; no other process opens it.
int FakeSystem::setLease(int fd, Lease lease) {
  if (int error = enter(Call::setLease, describe(fd))) return error;
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  if (lease == Lease::read && found->second.file->writtenElsewhere) return -EAGAIN;
  found->second.lease = lease;
  return 0;
}

int FakeSystem::getLease(int fd) {
  if (int error = enter(Call::getLease, describe(fd))) return error;
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  return static_cast<int>(found->second.lease);
}

// Each name ends in a NUL, the layout of the Linux call: "user.a" and "user.b" come out as 14
// bytes. On failure the caller's string is not touched; a file without attributes gives an empty
// one.
int FakeSystem::listAttributes(int fd, std::string& names) {
  if (int error = enter(Call::listAttributes, describe(fd))) return error;
  File* file = fileOf(fd);
  if (!file) return -EBADF;
  names.clear();
  for (const auto& [name, value] : file->attributes) names += name + '\0';
  return 0;
}

int FakeSystem::getAttribute(int fd, const std::string& name, std::string& value) {
  if (int error = enter(Call::getAttribute, describe(fd) + " " + name)) return error;
  // Directories share a single access list. An empty one counts as absent and gives -ENODATA, the
  // same answer as for other attribute names on a directory.
  if (directories_.count(fd)) {
    if (name != "system.posix_acl_access" || directoriesAccessList.empty()) return -ENODATA;
    value = directoriesAccessList;
    return 0;
  }
  File* file = fileOf(fd);
  if (!file) return -EBADF;
  auto found = file->attributes.find(name);
  if (found == file->attributes.end()) return -ENODATA;
  value = found->second;
  return 0;
}

int FakeSystem::setAttribute(int fd, const std::string& name, const std::string& value) {
  if (int error = enter(Call::setAttribute, describe(fd) + " " + name)) return error;
  File* file = fileOf(fd);
  if (!file) return -EBADF;
  // As a plain user may not: names of the system's own.
  if (name.rfind("trusted.", 0) == 0) return -EPERM;
  file->attributes[name] = value;
  ++file->statusChanges;
  return 0;
}

int FakeSystem::removeAttribute(int fd, const std::string& name) {
  if (int error = enter(Call::removeAttribute, describe(fd) + " " + name)) return error;
  File* file = fileOf(fd);
  if (!file) return -EBADF;
  if (file->attributes.erase(name) == 0) return -ENODATA;
  ++file->statusChanges;
  return 0;
}

ssize_t FakeSystem::read(int fd, void* buffer, std::size_t size) {
  // A read at or beyond readsAwaitAdviceFrom waits until readAhead has been called once, which
  // fixes the order of the two threads. The wait comes before enter because readAhead needs
  // enter's lock to log its call. After ten seconds the read goes on regardless, so a run that
  // gives no advice cannot hang the test.
  if (auto reading = handles_.find(fd);
      reading != handles_.end() && reading->second.position >= readsAwaitAdviceFrom) {
    std::unique_lock<std::mutex> hold(adviceMutex_);
    adviceGiven_.wait_for(hold, std::chrono::seconds(10), [this] { return advice_ > 0; });
  }
  if (int error = enter(Call::read, describe(fd))) return error;
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  Handle& handle = found->second;
  const std::string& bytes = handle.file->bytes;
  // Comparing first keeps the subtraction from wrapping when the position is beyond the end. With
  // 10 bytes and the position at 8, a read of 4 gets 2, and the next gets 0, the end of the file.
  std::size_t count = handle.position < bytes.size()
                          ? std::min(size, bytes.size() - handle.position)
                          : 0;
  std::memcpy(buffer, bytes.data() + handle.position, count);
  handle.position += count;
  return static_cast<ssize_t>(count);
}

// Writes may be short, so callers have to loop. Standard output and standard error are collected
// in strings and need no handle; the rest goes to the open file.
ssize_t FakeSystem::write(int fd, const void* bytes, std::size_t size) {
  if (int error = enter(Call::write, describe(fd))) return error;
  const char* from = static_cast<const char*>(bytes);
  if (fd == 1) {
    // With room for 5, a write of 8 takes 5 and the next fails with -ENOSPC. SIZE_MAX stands for
    // no limit and is therefore not counted down.
    if (outputRoom == 0) return -ENOSPC;
    std::size_t count = std::min(size, outputRoom);
    output.append(from, count);
    if (outputRoom != SIZE_MAX) outputRoom -= count;
    return static_cast<ssize_t>(count);
  }
  if (fd == 2) {
    errors.append(from, size);
    return static_cast<ssize_t>(size);
  }
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  Handle& handle = found->second;
  std::string& file = handle.file->bytes;
  // An appending handle goes to the end before each write, wherever seek or an earlier write left
  // it.
  if (handle.appends) handle.position = file.size();
  if (handle.position >= fileSizeLimit) return -EFBIG;
  // Under a limit of 10, a write of 5 at position 8 stores 2 bytes, and the next finds the
  // position at the limit and gets -EFBIG.
  std::size_t count = std::min(size, fileSizeLimit - handle.position);
  // Overwrites what is there and grows the file for the rest: 3 bytes at position 4 of a 6-byte
  // file replace 2 and leave 7. The position must not be beyond the end, where replace throws
  // std::out_of_range.
  file.replace(handle.position, count, from, count);
  handle.position += count;
  // A sync covers only what was written before it, so each write clears the mark. The count of
  // changes serves as the modification time in statusOf.
  handle.file->synced = false;
  ++handle.file->changes;
  return static_cast<ssize_t>(count);
}

// Only the handle's position moves, and no check is made against the file's size. A file marked as
// not regular refuses, as a pipe does.
int FakeSystem::seek(int fd, std::uint64_t offset) {
  if (int error = enter(Call::seek, describe(fd))) return error;
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  if (!found->second.file->regular) return -ESPIPE;
  found->second.position = offset;
  return 0;
}

// The mark belongs to the file, so it holds for its other handles and names until the next write.
int FakeSystem::sync(int fd) {
  if (int error = enter(Call::sync, describe(fd))) return error;
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  found->second.file->synced = true;
  return 0;
}

// Checks the handle and leaves a log entry; tests judge the order of directory syncs from the log.
int FakeSystem::syncDirectory(int directory) {
  std::string path = pathOf(directory, "");
  if (int error = enter(Call::syncDirectory, path.empty() ? "." : path)) return error;
  return directory == currentDirectory || directories_.count(directory) ? 0 : -EBADF;
}

int FakeSystem::close(int fd) {
  if (int error = enter(Call::close, describe(fd))) {
    handles_.erase(fd);  // a failed close still releases the handle, as Linux does
    return error;
  }
  // A number is in one table at most, so trying both is enough; a second close of the same handle
  // gives -EBADF.
  return handles_.erase(fd) || directories_.erase(fd) ? 0 : -EBADF;
}

// An output that is a device also counts as a terminal here; standard error has a flag of its own.
int FakeSystem::isTerminal(int fd) {
  if (int error = enter(Call::isTerminal, describe(fd))) return error;
  return (fd == 1 && outputIsDevice) || (fd == 2 && errorsOnTerminal) ? 1 : 0;
}

int FakeSystem::isCharacterDevice(int fd) {
  if (int error = enter(Call::isCharacterDevice, describe(fd))) return error;
  return fd == 1 && outputIsDevice ? 1 : 0;
}

namespace {

// Counters stand in for times, so each change is visible without a clock. Three writes and two
// changes of mode or name give 3 as the modified time and 5 as the changed time: a write moves
// both, a change of status only the second.
FileStatus statusOf(const FakeSystem::File& file) {
  FileStatus status;
  status.regular = file.regular;
  status.mode = file.mode;
  status.device = 1;
  status.inode = file.inode;
  status.size = file.bytes.size();
  status.modifiedSeconds = file.changes;
  status.changedSeconds = file.changes + file.statusChanges;
  return status;
}

// No inode is filled in, so two directories cannot be told apart by their status.
FileStatus directoryStatus(const FileMode& mode) {
  FileStatus status;
  status.directory = true;
  status.mode = mode;
  status.device = 1;
  return status;
}

}  // namespace

int FakeSystem::fileStatus(int fd, FileStatus& status) {
  if (int error = enter(Call::fileStatus, describe(fd))) return error;
  if (directories_.count(fd)) {
    status = directoryStatus(directoriesMode);
    return 0;
  }
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  status = statusOf(*found->second.file);
  return 0;
}

// Knows files only; a directory's name gives -ENOENT, though openPathStep would open it.
int FakeSystem::nameStatus(int directory, const std::string& name, FileStatus& status) {
  std::string path = pathOf(directory, name);
  if (int error = enter(Call::nameStatus, path)) return error;
  auto found = files.find(path);
  if (found == files.end() || name.empty()) return -ENOENT;
  status = statusOf(*found->second);
  return 0;
}

// Moves the file to a name that must be free. The test of the target also stops a rename onto
// itself, where the erase below would remove the only name. Open handles keep the name they were
// opened under, so the log still shows the old one.
int FakeSystem::renameNoReplace(int directory, const std::string& from, const std::string& to) {
  std::string source = pathOf(directory, from);
  std::string target = pathOf(directory, to);
  if (int error = enter(Call::rename, source + " -> " + target)) return error;
  // A positive errno that a test sets to play a file system that refuses such renames. It covers
  // exchange as well but not link, which leaves link open as a fallback.
  if (renameRefusal != 0) return -renameRefusal;
  auto found = files.find(source);
  if (found == files.end() || from.empty()) return -ENOENT;
  if (to.empty()) return -ENOENT;
  if (exists(target)) return -EEXIST;
  files[target] = found->second;
  files.erase(source);
  ++files[target]->statusChanges;
  return 0;
}

// Both names then hold the same File, with one inode and one set of counters; erasing one leaves
// the other whole.
int FakeSystem::link(int directory, const std::string& from, const std::string& to) {
  std::string source = pathOf(directory, from);
  std::string target = pathOf(directory, to);
  if (int error = enter(Call::link, source + " -> " + target)) return error;
  auto found = files.find(source);
  if (found == files.end() || from.empty() || to.empty()) return -ENOENT;
  if (exists(target)) return -EEXIST;
  files[target] = found->second;
  ++files[target]->statusChanges;
  return 0;
}

int FakeSystem::exchange(int directory, const std::string& first, const std::string& second) {
  std::string one = pathOf(directory, first);
  std::string other = pathOf(directory, second);
  if (int error = enter(Call::exchange, one + " <-> " + other)) return error;
  if (renameRefusal != 0) return -renameRefusal;
  // Both must exist before the swap, because indexing files with a missing name would add an empty
  // entry.
  if (!exists(one) || !exists(other)) return -ENOENT;
  std::swap(files[one], files[other]);
  ++files[one]->statusChanges;
  ++files[other]->statusChanges;
  return 0;
}

// Removes the name only; the bytes live on while a handle or another name holds the file.
int FakeSystem::erase(int directory, const std::string& name) {
  std::string path = pathOf(directory, name);
  if (int error = enter(Call::erase, path)) return error;
  return files.erase(path) ? 0 : -ENOENT;
}

int FakeSystem::openSystemFile(const std::string& path) {
  if (int error = enter(Call::openSystemFile, path)) return error;
  return openOfSystemFiles(path);
}

int FakeSystem::openKernelFile(const std::string& path) {
  if (int error = enter(Call::openKernelFile, path)) return error;
  return openOfSystemFiles(path);
}

// Shared by the two opens above, which differ only in the kind of call they log and can fail. A
// refusal wins over an existing file, so a test can forbid a path it has also filled.
int FakeSystem::openOfSystemFiles(const std::string& path) {
  auto refused = refusedSystemPaths.find(path);
  if (refused != refusedSystemPaths.end()) return -refused->second;
  auto found = systemFiles.find(path);
  if (found == systemFiles.end()) return -ENOENT;
  // A file of its own for the handle, under no name.
  handles_[nextHandle_] = {newFile(found->second, {0444, 0, 0}), path, 0};
  return nextHandle_++;
}

// The listing is what the test set for that path, not drawn from the files; on failure the
// caller's list stays as it was.
int FakeSystem::listDirectory(const std::string& path, std::vector<std::string>& names) {
  if (int error = enter(Call::listDirectory, path)) return error;
  auto refused = refusedSystemPaths.find(path);
  if (refused != refusedSystemPaths.end()) return -refused->second;
  auto found = systemDirectories.find(path);
  if (found == systemDirectories.end()) return -ENOENT;
  names = found->second;
  return 0;
}

// No path is found here, and the status is left untouched; a planted fault can only change which
// error comes back.
int FakeSystem::pathStatus(const std::string& path, FileStatus&) {
  if (int error = enter(Call::pathStatus, path)) return error;
  return -ENOENT;
}

int FakeSystem::userName(uid_t user, std::string& name) {
  if (int error = enter(Call::userName, std::to_string(user))) return error;
  auto found = userNames.find(user);
  if (found == userNames.end()) return -ENOENT;
  name = found->second;
  return 0;
}

// One offset serves for any moment; the moment asked about only goes into the log.
int FakeSystem::utcOffset(std::int64_t seconds, std::int32_t& offset) {
  if (int error = enter(Call::utcOffset, std::to_string(seconds))) return error;
  offset = localOffset;
  return 0;
}

// Every directory may be written; a test fails the call to say it may not.
int FakeSystem::mayWriteDirectory(int directory) {
  return enter(Call::mayWriteDirectory, describe(directory));
}

// May be called from several threads, so threads_ lets one through at a time. It is taken before
// enter's lock, and new code must keep that order or two threads could block each other. The
// handle's position is neither used nor moved.
ssize_t FakeSystem::readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  std::lock_guard<std::mutex> hold(threads_);
  if (int error = enter(Call::readAt, describe(fd))) return error;
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  const std::string& bytes = found->second.file->bytes;
  std::size_t count = offset < bytes.size() ? std::min<std::size_t>(size, bytes.size() - offset) : 0;
  if (count > 0) std::memcpy(buffer, bytes.data() + offset, count);
  return static_cast<ssize_t>(count);
}

// One flag answers for the whole file, whatever the offset.
int FakeSystem::isCached(int fd, std::uint64_t) {
  std::lock_guard<std::mutex> hold(threads_);
  if (int error = enter(Call::isCached, describe(fd))) return error;
  return pageCached ? 1 : 0;
}

// The handle is logged as a number, because describe would search a table the other thread may be
// changing. The advice is counted even when the call is made to fail, so a read waiting for it
// still wakes. The count changes under the mutex that read waits with, so the wake-up cannot be
// missed.
int FakeSystem::readAhead(int fd, std::uint64_t offset, std::uint64_t length) {
  // Made while the run's own thread reads on: it notes the call and touches nothing else.
  int error = enter(Call::readAhead, std::to_string(fd) + " " + std::to_string(offset) + " " +
                                         std::to_string(length));
  {
    std::lock_guard<std::mutex> hold(adviceMutex_);
    ++advice_;
  }
  adviceGiven_.notify_all();
  return error;
}

int FakeSystem::dropFromCache(int fd, std::uint64_t offset, std::uint64_t length) {
  // Made by the thread that reads ahead, as readAhead is: noted, nothing else.
  return enter(Call::dropFromCache, std::to_string(fd) + " " + std::to_string(offset) + " " +
                                        std::to_string(length));
}

int FakeSystem::usableProcessors() {
  std::lock_guard<std::mutex> hold(threads_);
  if (int error = enter(Call::usableProcessors, "")) return error;
  return processors;
}

}  // namespace lopline::testing
