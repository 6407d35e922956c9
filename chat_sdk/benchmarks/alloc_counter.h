#ifndef QUILLET_BENCHMARKS_ALLOC_COUNTER_H_
#define QUILLET_BENCHMARKS_ALLOC_COUNTER_H_

#include <cstdint>

// Number of operator new calls in this process so far.
int64_t AllocationCount();
// Bytes held through operator new now, and the most held since the last
// reset.
int64_t LiveBytes();
int64_t PeakLiveBytes();
void ResetPeakLiveBytes();

#endif  // QUILLET_BENCHMARKS_ALLOC_COUNTER_H_
