#pragma once
// An allocator for the squasher's large in-memory outputs. Large blocks come
// straight from mmap, aligned to 2 MiB and advised for transparent huge pages,
// so that filling them costs a few dozen page faults instead of one per 4 KiB.
// Elements are default-initialised: resizing does not write the memory, so a
// generous upper bound can be sized up front and only what is filled becomes
// resident.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace hugepages {

inline constexpr size_t hugePageSize = size_t{2} << 20;
// Below this a block is ordinary heap memory.
inline constexpr size_t smallestMappedBlock = size_t{4} << 20;

inline size_t mappedLength(size_t bytes) { return (bytes + hugePageSize - 1) & ~(hugePageSize - 1); }

inline void* allocate(size_t bytes) {
  if (bytes < smallestMappedBlock) return ::operator new(bytes);
  const size_t length = mappedLength(bytes);
  // Map one huge page more than needed and trim both ends to the alignment.
  void* raw = mmap(nullptr, length + hugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + hugePageSize - 1) & ~(hugePageSize - 1);
  if (aligned > start) munmap(raw, aligned - start);
  if (const size_t tail = start + hugePageSize - aligned) munmap(reinterpret_cast<void*>(aligned + length), tail);
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

inline void deallocate(void* p, size_t bytes) {
  if (bytes < smallestMappedBlock) {
    ::operator delete(p);
  } else {
    munmap(p, mappedLength(bytes));
  }
}

}  // namespace hugepages

template <typename T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t n) { return static_cast<T*>(hugepages::allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { hugepages::deallocate(p, n * sizeof(T)); }

  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};
