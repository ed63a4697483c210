#include "scarce_memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

static thread_local std::size_t t_largest_allocation = SIZE_MAX;

void* operator new(std::size_t size) {
  if (void* memory = size <= t_largest_allocation ? std::malloc(size ? size : 1) : nullptr) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

void with_largest_allocation(std::size_t size, const std::function<void()>& action) {
  t_largest_allocation = size;
  struct Restore {
    ~Restore() { t_largest_allocation = SIZE_MAX; }
  } restore;
  action();
}
