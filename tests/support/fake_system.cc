#include "tests/support/fake_system.h"

#include <cerrno>
#include <cstring>

#include "io/user_break.h"

namespace lopline::testing {

const char* FakeSystem::nameOf(Call call) {
  static const char* const names[callKinds] = {
      "openForReading", "createExclusive", "read",    "write",    "seek",   "sync",   "syncDirectory",
      "close",          "isCharacterDevice", "isRegularFile", "fileMode", "rename", "erase"};
  return names[static_cast<int>(call)];
}

void FakeSystem::failCall(Call call, int nth, int error) {
  faults_[{static_cast<int>(call), nth}] = error;
}

void FakeSystem::breakAtCall(Call call, int nth) { failCall(call, nth, EINTR); }

void FakeSystem::putFile(const std::string& name, std::string bytes, mode_t permissions) {
  auto file = std::make_shared<File>();
  file->bytes = std::move(bytes);
  file->mode = {permissions, 1000, 1000};
  files[name] = file;
}

std::string FakeSystem::contents(const std::string& name) const {
  auto found = files.find(name);
  return found == files.end() ? "<none>" : found->second->bytes;
}

int FakeSystem::enter(Call call, const std::string& what) {
  int nth = ++counts_[static_cast<int>(call)];
  log.push_back(std::string(nameOf(call)) + " " + what);
  calls.push_back(call);
  if (!watched.empty()) {
    before.emplace_back();
    for (const std::string& name : watched) before.back().push_back(contents(name));
  }
  auto fault = faults_.find({static_cast<int>(call), nth});
  if (fault == faults_.end()) return 0;
  if (fault->second == EINTR) noteUserBreak();
  return -fault->second;
}

std::string FakeSystem::describe(int fd) const {
  if (fd == 1) return "<output>";
  auto found = handles_.find(fd);
  return found == handles_.end() ? "<bad handle>" : found->second.name;
}

int FakeSystem::openForReading(const std::string& name) {
  if (int error = enter(Call::openForReading, name)) return error;
  auto found = files.find(name);
  if (found == files.end()) return -ENOENT;
  handles_[nextHandle_] = {found->second, name, 0};
  return nextHandle_++;
}

int FakeSystem::createExclusive(const std::string& name, const FileMode& mode) {
  if (int error = enter(Call::createExclusive, name)) return error;
  if (name.empty()) return -ENOENT;
  if (exists(name)) return -EEXIST;
  auto file = std::make_shared<File>();
  file->mode = mode;
  files[name] = file;
  handles_[nextHandle_] = {file, name, 0};
  return nextHandle_++;
}

ssize_t FakeSystem::read(int fd, void* buffer, std::size_t size) {
  if (int error = enter(Call::read, describe(fd))) return error;
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  Handle& handle = found->second;
  const std::string& bytes = handle.file->bytes;
  std::size_t count = handle.position < bytes.size()
                          ? std::min(size, bytes.size() - handle.position)
                          : 0;
  std::memcpy(buffer, bytes.data() + handle.position, count);
  handle.position += count;
  return static_cast<ssize_t>(count);
}

ssize_t FakeSystem::write(int fd, const void* bytes, std::size_t size) {
  if (int error = enter(Call::write, describe(fd))) return error;
  const char* from = static_cast<const char*>(bytes);
  if (fd == 1) {
    if (outputRoom == 0) return -ENOSPC;
    std::size_t count = std::min(size, outputRoom);
    output.append(from, count);
    if (outputRoom != SIZE_MAX) outputRoom -= count;
    return static_cast<ssize_t>(count);
  }
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  Handle& handle = found->second;
  std::string& file = handle.file->bytes;
  if (handle.position >= fileSizeLimit) return -EFBIG;
  std::size_t count = std::min(size, fileSizeLimit - handle.position);
  file.replace(handle.position, count, from, count);
  handle.position += count;
  handle.file->synced = false;
  return static_cast<ssize_t>(count);
}

int FakeSystem::seek(int fd, std::uint64_t offset) {
  if (int error = enter(Call::seek, describe(fd))) return error;
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  if (!found->second.file->regular) return -ESPIPE;
  found->second.position = offset;
  return 0;
}

int FakeSystem::sync(int fd) {
  if (int error = enter(Call::sync, describe(fd))) return error;
  auto found = handles_.find(fd);
  if (found == handles_.end()) return -EBADF;
  found->second.file->synced = true;
  return 0;
}

int FakeSystem::syncDirectoryOf(const std::string& name) {
  if (int error = enter(Call::syncDirectory, name)) return error;
  return exists(name) ? 0 : -ENOENT;
}

int FakeSystem::close(int fd) {
  if (int error = enter(Call::close, describe(fd))) {
    handles_.erase(fd);  // a failed close still releases the handle, as Linux does
    return error;
  }
  return handles_.erase(fd) ? 0 : -EBADF;
}

int FakeSystem::isCharacterDevice(int fd) {
  if (int error = enter(Call::isCharacterDevice, describe(fd))) return error;
  return fd == 1 && outputIsDevice ? 1 : 0;
}

int FakeSystem::isRegularFile(int fd) {
  if (int error = enter(Call::isRegularFile, describe(fd))) return error;
  auto found = handles_.find(fd);
  return found != handles_.end() && found->second.file->regular ? 1 : 0;
}

int FakeSystem::fileMode(const std::string& name, FileMode& mode) {
  if (int error = enter(Call::fileMode, name)) return error;
  auto found = files.find(name);
  if (found == files.end()) return -ENOENT;
  mode = found->second->mode;
  return 0;
}

int FakeSystem::renameNoReplace(const std::string& from, const std::string& to) {
  if (int error = enter(Call::rename, from + " -> " + to)) return error;
  auto found = files.find(from);
  if (found == files.end() || from.empty()) return -ENOENT;
  if (to.empty()) return -ENOENT;
  if (exists(to)) return -EEXIST;
  files[to] = found->second;
  files.erase(from);
  return 0;
}

int FakeSystem::erase(const std::string& name) {
  if (int error = enter(Call::erase, name)) return error;
  return files.erase(name) ? 0 : -ENOENT;
}

}  // namespace lopline::testing
