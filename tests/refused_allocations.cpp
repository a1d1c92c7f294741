#include "refused_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> smallest_refused = binsign::testing::kAllowEveryAllocation;

}  // namespace

namespace binsign::testing {

void RefuseAllocationsFrom(std::size_t size) { smallest_refused = size; }

}  // namespace binsign::testing

void* operator new(std::size_t size) {
  if (size >= smallest_refused.load()) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// GCC cannot see that every operator new above comes from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop
