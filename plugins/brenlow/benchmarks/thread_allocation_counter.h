// Counts the allocations through operator new that the calling thread makes,
// so a benchmark can measure the heap work of one path while other threads
// of the same benchmark (event floods, SDK threads) allocate freely.
#ifndef PLUGINS_BRENLOW_BENCHMARKS_THREAD_ALLOCATION_COUNTER_H_
#define PLUGINS_BRENLOW_BENCHMARKS_THREAD_ALLOCATION_COUNTER_H_

#include <cstdint>

namespace brenlow_bench {

// Allocations this thread has made since it started.
int64_t ThreadAllocationCount();

}  // namespace brenlow_bench

#endif  // PLUGINS_BRENLOW_BENCHMARKS_THREAD_ALLOCATION_COUNTER_H_
