#include "guard/writer_search.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "sys/failure.h"
#include "guard/failure_causes.h"
#include "sys/system_file.h"

namespace lopline {
namespace {

using Found = WriterSearch::Found;

bool allDigits(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// Whether descriptor `fd` of the process under `process` holds `file` open for writing. A link
// or a record that cannot be read (the descriptor closed meanwhile) tells nothing.
bool writesTo(SystemCalls& system, const std::string& process, const std::string& fd,
              const FileStatus& file) {
  FileStatus target;
  if (system.pathStatus(process + "/fd/" + fd, target) != 0 || !target.sameFile(file)) {
    return false;
  }
  std::string info;
  if (readSystemFile(system, process + "/fdinfo/" + fd, info) != 0) return false;
  std::optional<unsigned> flags = openFlagsOf(info);
  return flags && (*flags & O_ACCMODE) != O_RDONLY;
}

// The user of a process that the search may not look into, where that user may write the file.
// A process that acts as root is root's; one gone meanwhile is none.
std::optional<uid_t> unseenWriterOf(SystemCalls& system, const std::string& process,
                                    const SearchedFile& file) {
  constexpr unsigned write = 2;
  std::string status;
  if (readSystemFile(system, process + "/status", status) != 0) return std::nullopt;
  std::optional<Credentials> who = credentialsOf(status);
  const FileMode& mode = file.identity.mode;
  if (!who || who->user == 0 || !grants(file.access, mode.owner, mode.group, *who, write)) {
    return std::nullopt;
  }
  return who->user;
}

// Who may write the open file: its access control list where it has one. Where the list cannot
// be read, or holds no list the kernel makes, everyone but the owner is taken to have the
// group's bits, which the mask of a list keeps every named user and group within.
std::vector<AccessEntry> accessOf(SystemCalls& system, int fd, unsigned permissions) {
  std::string list;
  int got = system.getAttribute(fd, "system.posix_acl_access", list);
  // No list, or a file system that keeps none (NFSv4 keeps its own, which is not read here).
  if (got == -ENODATA || got == -EOPNOTSUPP) return accessEntriesOf(permissions);
  std::vector<AccessEntry> entries = got < 0 ? std::vector<AccessEntry>{} : accessEntriesOf(list);
  if (!entries.empty()) return entries;
  const auto bits = [permissions](unsigned shift) {
    return static_cast<std::uint16_t>(permissions >> shift & 7);
  };
  return {{AccessEntry::fileOwner, bits(6), 0},
          {AccessEntry::others, static_cast<std::uint16_t>(bits(3) | bits(0)), 0}};
}

// What one process shows of the file: a descriptor open for writing, a shared writable mapping,
// or nothing; or, where it may not be looked into, its user who may write the file.
WriterSearch lookInto(SystemCalls& system, const std::string& process, const SearchedFile& file) {
  std::vector<std::string> descriptors;
  int listed = system.listDirectory(process + "/fd", descriptors);
  if (listed == 0) {
    for (const std::string& fd : descriptors) {
      if (writesTo(system, process, fd, file.identity)) return {Found::writer, 0};
    }
    std::string maps;
    listed = readSystemFile(system, process + "/maps", maps);
    if (listed == 0 && mapsSharedWritable(maps, file.devices, file.identity.inode)) {
      return {Found::writer, 0};
    }
  }
  // Anything else than a refusal: the process is gone, or there was nothing to see.
  if (listed != -EACCES && listed != -EPERM) return {};
  std::optional<uid_t> user = unseenWriterOf(system, process, file);
  return user ? WriterSearch{Found::unseenWriter, *user} : WriterSearch{};
}

DeviceNumber deviceNumberOf(dev_t device) { return {major(device), minor(device)}; }

}  // namespace

SearchedFile searchedFile(SystemCalls& system, int fd, const FileStatus& identity) {
  SearchedFile file{identity, {deviceNumberOf(identity.device)},
                    accessOf(system, fd, static_cast<unsigned>(identity.mode.permissions))};
  std::string fdinfo, mountinfo;
  std::optional<int> mount;
  if (readSystemFile(system, "/proc/self/fdinfo/" + std::to_string(fd), fdinfo) == 0) {
    mount = mountIdOf(fdinfo);
  }
  if (mount && readSystemFile(system, "/proc/self/mountinfo", mountinfo) == 0) {
    std::optional<DeviceNumber> shown = mountDeviceOf(mountinfo, *mount);
    if (shown && *shown != file.devices[0]) file.devices.push_back(*shown);
  }
  return file;
}

WriterSearch searchForWriters(SystemCalls& system, const SearchedFile& file) {
  std::string mountinfo;
  if (system.effectiveUser() != 0 &&
      readSystemFile(system, "/proc/self/mountinfo", mountinfo) == 0 &&
      procHidesProcesses(mountinfo)) {
    return {Found::hiddenProcesses, 0};
  }
  std::vector<std::string> processes;
  if (system.listDirectory("/proc", processes) != 0) return {Found::unreadable, 0};
  const std::string self = std::to_string(system.processId());
  for (const std::string& pid : processes) {
    if (!allDigits(pid) || pid == self) continue;
    WriterSearch seen = lookInto(system, "/proc/" + pid, file);
    if (seen.found != Found::nobody) return seen;
  }
  return {};
}

bool nobodyWrites(SystemCalls& system, int fd, const FileStatus& identity) {
  return searchForWriters(system, searchedFile(system, fd, identity)).found == Found::nobody;
}

bool refuseForWriters(SystemCalls& system, const SearchedFile& file) {
  WriterSearch search = searchForWriters(system, file);
  if (search.found == Found::nobody || search.found == Found::unreadable) return false;
  if (search.found == Found::writer) {
    setPendingFailure(writtenElsewhereFailure);
    return true;
  }
  FailureCause cause = causeOfKind(search.found == Found::hiddenProcesses
                                       ? FailureCause::Kind::hiddenProcesses
                                       : FailureCause::Kind::unseenWriter);
  if (search.found == Found::unseenWriter) cause.firstUser = userText(system, search.user);
  setPendingFailure(writtenElsewhereFailure, cause);
  return true;
}

}  // namespace lopline
