#pragma once

#include <cstddef>
#include <new>
#include <utility>

// Memory for a large array that is filled once and soon freed, such as the points a file's read
// keeps aside to sort. A page of memory costs most the first time it is touched, so an array of
// some megabytes is given large pages where the system has them: one first touch for every
// 2 MiB instead of 512. A smaller one comes from the ordinary heap.
namespace large_pages {

void* Allocate(std::size_t bytes);
void Free(void* p, std::size_t bytes);
// Asks for large pages for memory allocated elsewhere, before it is first touched: for the
// whole large pages that [p, p + bytes) holds.
void Advise(void* p, std::size_t bytes);

}  // namespace large_pages

template <typename T>
struct LargePageAllocator {
  using value_type = T;
  LargePageAllocator() = default;
  template <typename U>
  LargePageAllocator(const LargePageAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(large_pages::Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) { large_pages::Free(p, n * sizeof(T)); }
  // The elements a resize adds are left as they are, not zeroed: such an array is written whole
  // by its own filling, often on other threads, and a first touch here would take its pages on
  // this one.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const LargePageAllocator<U>&) const {
    return true;
  }
};
