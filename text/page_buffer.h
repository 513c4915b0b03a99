#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace lopline {

// Storage that starts on a page boundary. The kernel copies a file's cached pages into a read
// buffer, and on some processors such a copy runs several times slower when the buffer lies a
// few bytes into its page; so does a copy between two buffers that lie differently.
template <typename T>
struct PageAllocator {
  using value_type = T;
  static constexpr std::size_t pageSizeBytes = 4096;
  static constexpr std::align_val_t pageSize{pageSizeBytes};

  PageAllocator() = default;
  template <typename U>
  PageAllocator(const PageAllocator<U>&) {}
  T* allocate(std::size_t count) {
    return static_cast<T*>(::operator new(count * sizeof(T), pageSize));
  }
  void deallocate(T* bytes, std::size_t) {
    ::operator delete(bytes, pageSize);
  }
  bool operator==(const PageAllocator&) const = default;
};

using PageBuffer = std::vector<char, PageAllocator<char>>;

}  // namespace lopline
