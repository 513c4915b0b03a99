/*
 * Plays the kernel's file calls on byte buffers in memory, so that a benchmark waits for no disk.
 * Names share one flat map whatever directory is given, and a handle ties a descriptor number to a
 * name, a read offset and a count of bytes written. Writes are counted and their bytes dropped, so
 * written data cannot be read back. Failures come back as negated errno values.
 */
#include "bench/memory_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lopline::bench {

MemorySystem::Handle* MemorySystem::handleOf(int fd) {
  auto found = handles_.find(fd);
  return found == handles_.end() ? nullptr : &found->second;
}

int MemorySystem::openForReading(int, const std::string& name) {
  if (!files.contains(name)) return -ENOENT;
  handles_[nextHandle_] = {name, 0};
  return nextHandle_++;
}

// The new descriptor gets its own copy of the offset, so reading through one does not move the
// other, unlike POSIX dup.
int MemorySystem::duplicate(int fd) {
  Handle* handle = handleOf(fd);
  if (!handle) return -EBADF;
  handles_[nextHandle_] = *handle;
  return nextHandle_++;
}

int MemorySystem::createExclusive(int, const std::string& name) {
  if (files.contains(name)) return -EEXIST;
  files[name];
  handles_[nextHandle_] = {name, 0, true};
  return nextHandle_++;
}

ssize_t MemorySystem::read(int fd, void* buffer, std::size_t size) {
  Handle* handle = handleOf(fd);
  if (!handle) return -EBADF;
  readBufferPageOffset = reinterpret_cast<std::uintptr_t>(buffer) % 4096;
  const FileBytes& bytes = files[handle->name];
  // The inner min keeps the unsigned subtraction from wrapping after a seek past the end: 100
  // bytes at offset 120 give 100 - 100 = 0, the end of the file.
  std::size_t taken = std::min(size, bytes.size() - std::min(handle->offset, bytes.size()));
  std::memcpy(buffer, bytes.data() + handle->offset, taken);
  handle->offset += taken;
  return static_cast<ssize_t>(taken);
}

// Neither moves the handle's offset nor updates readBufferPageOffset, which tells of plain reads.
ssize_t MemorySystem::readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  Handle* handle = handleOf(fd);
  if (!handle) return -EBADF;
  const FileBytes& bytes = files[handle->name];
  std::size_t taken = offset < bytes.size() ? std::min<std::size_t>(size, bytes.size() - offset) : 0;
  if (taken > 0) std::memcpy(buffer, bytes.data() + offset, taken);
  return static_cast<ssize_t>(taken);
}

ssize_t MemorySystem::write(int fd, const void*, std::size_t size) {
  // Standard output is tallied apart, so that writtenBytes can be compared with the size of the
  // copied source.
  if (fd == standardOutput) {
    outputBytes += size;
    ++outputWrites;
    return static_cast<ssize_t>(size);
  }
  Handle* handle = handleOf(fd);
  if (!handle) return -EBADF;
  writtenBytes += size;
  handle->written += size;
  return static_cast<ssize_t>(size);
}

int MemorySystem::seek(int fd, std::uint64_t offset) {
  Handle* handle = handleOf(fd);
  if (!handle) return -EBADF;
  handle->offset = offset;
  return 0;
}

int MemorySystem::sync(int fd) { return fd == standardOutput || handleOf(fd) ? 0 : -EBADF; }

int MemorySystem::close(int fd) { return handles_.erase(fd) == 1 ? 0 : -EBADF; }

int MemorySystem::isCharacterDevice(int fd) {
  return fd == standardOutput ? outputIsDevice : 0;
}

// The address of the bytes serves as inode number. The name must exist, as files[name] would add
// an empty entry for a missing one.
FileStatus MemorySystem::statusOfName(const std::string& name) {
  FileStatus status;
  status.regular = true;
  status.inode = reinterpret_cast<std::uintptr_t>(files[name].data());
  return status;
}

int MemorySystem::fileStatus(int fd, FileStatus& status) {
  if (std::find(directories_.begin(), directories_.end(), fd) != directories_.end()) {
    status = FileStatus();
    status.directory = true;
    return 0;
  }
  Handle* handle = handleOf(fd);
  if (!handle) return -EBADF;
  status = statusOfName(handle->name);
  // write stores no bytes in files, so a created file's size is this handle's own count.
  status.size = handle->created ? handle->written : files[handle->name].size();
  return 0;
}

int MemorySystem::nameStatus(int, const std::string& name, FileStatus& status) {
  if (!files.contains(name)) return -ENOENT;
  status = statusOfName(name);
  return 0;
}

int MemorySystem::exchange(int, const std::string& first, const std::string& second) {
  if (!files.contains(first) || !files.contains(second)) return -ENOENT;
  std::swap(files[first], files[second]);
  // Open descriptors follow their bytes to the other name. With two plain ifs, a handle moved from
  // first to second would be moved straight back.
  for (auto& [fd, handle] : handles_) {
    if (handle.name == first) {
      handle.name = second;
    } else if (handle.name == second) {
      handle.name = first;
    }
  }
  return 0;
}

int MemorySystem::renameNoReplace(int, const std::string& from, const std::string& to) {
  auto found = files.find(from);
  if (found == files.end()) return -ENOENT;
  if (files.contains(to)) return -EEXIST;
  files[to] = std::move(found->second);
  files.erase(from);
  // An open file goes with its name, as the kernel's descriptors name the file and not the path.
  for (auto& [fd, handle] : handles_) {
    if (handle.name == from) handle.name = to;
  }
  return 0;
}

int MemorySystem::erase(int, const std::string& name) { return files.erase(name) == 1 ? 0 : -ENOENT; }

}  // namespace lopline::bench
