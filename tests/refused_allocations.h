// A replacement operator new for the signer tests that can refuse
// allocations, as they fail when memory is exhausted.
#pragma once

#include <cstddef>
#include <limits>

namespace binsign::testing {

inline constexpr std::size_t kAllowEveryAllocation = std::numeric_limits<std::size_t>::max();

// From now on every allocation through operator new of at least
// `smallest_refused` bytes throws std::bad_alloc (0 refuses them all).
void RefuseAllocationsFrom(std::size_t smallest_refused);

// Refuses allocations for the life of the object.
class RefusedAllocations {
 public:
  explicit RefusedAllocations(std::size_t smallest_refused) {
    RefuseAllocationsFrom(smallest_refused);
  }
  ~RefusedAllocations() { RefuseAllocationsFrom(kAllowEveryAllocation); }
  RefusedAllocations(const RefusedAllocations&) = delete;
  RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};

}  // namespace binsign::testing
