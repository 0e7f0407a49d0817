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
#include <type_traits>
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

// An allocator may also be given a block of the caller's (placed): its first
// allocation that fits the block is the block itself, which it never frees,
// so that a vector sized once writes straight into a larger array shared by
// several vectors (PackTool/SquashParallelScan.h). It moves with its vector;
// a copy of the vector gets memory of its own.
template <typename T>
struct HugePageAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  HugePageAllocator() = default;
  HugePageAllocator(T* place, size_t capacity) : place_(place), capacity_(capacity) {}
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}  // a placed block is for one element type

  HugePageAllocator select_on_container_copy_construction() const { return {}; }

  T* allocate(size_t n) {
    if (place_ && n <= capacity_) return place_;
    return static_cast<T*>(hugepages::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (p != place_) hugepages::deallocate(p, n * sizeof(T));
  }

  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  T* place() const { return place_; }
  template <typename U>
  bool operator==(const HugePageAllocator<U>& other) const {
    return static_cast<const void*>(place_) == static_cast<const void*>(other.place());
  }

 private:
  T* place_ = nullptr;
  size_t capacity_ = 0;
};
