#include "LargePages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t kLargePage = std::size_t(2) << 20;
// Below this an array takes its pages from the heap, which may have them touched already.
constexpr std::size_t kLeast = 2 * kLargePage;

std::size_t Mapped(std::size_t bytes) {
  return (bytes + kLargePage - 1) & ~(kLargePage - 1);
}

}  // namespace

namespace large_pages {

void* Allocate(std::size_t bytes) {
  if (bytes < kLeast) {
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
  }
  // Aligned to a large page: a mapping with a page's room to spare, cut down to the aligned part.
  const std::size_t size = Mapped(bytes);
  if (size > std::size_t(-1) - kLargePage) throw std::bad_alloc();
  void* raw = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (begin + kLargePage - 1) & ~std::uintptr_t(kLargePage - 1);
  if (aligned != begin) ::munmap(raw, aligned - begin);
  const std::uintptr_t end = begin + size + kLargePage;
  if (end != aligned + size)
    ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* p = reinterpret_cast<void*>(aligned);
  // Only advice: without large pages the mapping works the same.
  ::madvise(p, size, MADV_HUGEPAGE);
  return p;
}

void Free(void* p, std::size_t bytes) {
  if (!p) return;
  if (bytes < kLeast)
    std::free(p);
  else
    ::munmap(p, Mapped(bytes));
}

void Advise(void* p, std::size_t bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~std::uintptr_t(kLargePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~std::uintptr_t(kLargePage - 1);
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace large_pages
