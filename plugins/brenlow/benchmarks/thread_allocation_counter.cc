// Replaces the global operator new of the benchmark program; in a file of its
// own so that no call site inlines the replacement. The array forms of
// libstdc++ call this one, so they are counted too.
#include "plugins/brenlow/benchmarks/thread_allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
// Constant-initialised, so reading it needs no thread-local constructor.
thread_local int64_t t_allocations = 0;
}  // namespace

namespace brenlow_bench {

int64_t ThreadAllocationCount() {
  return t_allocations;
}

}  // namespace brenlow_bench

void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
