#ifndef QUILLET_BENCHMARKS_ALLOC_COUNTER_H_
#define QUILLET_BENCHMARKS_ALLOC_COUNTER_H_

#include <cstdint>

// Number of operator new calls in this process so far.
int64_t AllocationCount();

#endif  // QUILLET_BENCHMARKS_ALLOC_COUNTER_H_
