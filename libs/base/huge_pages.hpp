// An allocator for the few very large arrays of one computation (the engine's attributed lines
// of a million-line period): blocks of 4 MiB or more are mapped on their own and advised to the
// system as huge pages, so that filling a fresh block of 150 MB costs a few hundred page faults
// instead of tens of thousands. Where the system gives no huge pages the advice is ignored and
// the block is ordinary memory. Smaller blocks come from the ordinary allocator.
//
// Use: std::vector<Big, base::HugePageAllocator<Big>>. Stateless: any two compare equal.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>

namespace tallyhand::base {

inline constexpr std::size_t kHugePageBlock = std::size_t{4} << 20;

template <class T>
class HugePageAllocator {
 public:
  using value_type = T;

  HugePageAllocator() noexcept = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}  // NOLINT: rebinding, as allocators do

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kHugePageBlock) return std::allocator<T>().allocate(count);
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    ::madvise(block, bytes, MADV_HUGEPAGE);
    return static_cast<T*>(block);
  }

  void deallocate(T* block, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kHugePageBlock) return std::allocator<T>().deallocate(block, count);
    ::munmap(block, bytes);
  }

  template <class U>
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace tallyhand::base
