#include "platform/LargeMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace tabulon {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// From this size on a block gets its own huge-page mapping: a sheet's row
// list of 65,536 rows (a little under 2 MiB) is one of them.
constexpr size_t kMappedFrom = size_t{1} << 20;

size_t RoundUp(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

class LargeMemoryResource : public std::pmr::memory_resource {
 protected:
  void* do_allocate(size_t bytes, size_t alignment) override {
    if (bytes < kMappedFrom || alignment > kHugePage)
      return ::operator new(bytes, std::align_val_t(alignment));
    size_t size = RoundUp(bytes);
    if (size < bytes) throw std::bad_alloc();
    // A tail under half a huge page is left to small pages: a few small
    // faults cost less than clearing 2 MiB for it.
    const size_t huge = (bytes + kHugePage / 2) & ~(kHugePage - 1);
    // Over-map by one huge page, then trim, so the block starts on a huge
    // page boundary and can be backed by huge pages whole.
    size_t mapped = size + kHugePage;
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    uintptr_t end = start + mapped, blockEnd = aligned + size;
    if (end > blockEnd) ::munmap(reinterpret_cast<void*>(blockEnd), end - blockEnd);
    void* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, huge, MADV_HUGEPAGE);  // a hint: without huge pages it still works
    return block;
  }

  void do_deallocate(void* p, size_t bytes, size_t alignment) override {
    if (bytes < kMappedFrom || alignment > kHugePage) {
      ::operator delete(p, std::align_val_t(alignment));
      return;
    }
    ::munmap(p, RoundUp(bytes));
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace

std::pmr::memory_resource* LargeMemory() {
  static LargeMemoryResource resource;
  return &resource;
}

}  // namespace tabulon
