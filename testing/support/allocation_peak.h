// The most memory a test program holds at once, counted by its own operator
// new. Linking this library replaces operator new and delete for the whole
// program (and the shared libraries it loads), so it belongs in a test
// program of its own, or in one whose every allocation may be counted.
#ifndef TESTING_SUPPORT_ALLOCATION_PEAK_H_
#define TESTING_SUPPORT_ALLOCATION_PEAK_H_

#include <cstddef>

namespace zarn_testing {

// Bytes allocated through operator new and not yet freed.
size_t LiveAllocatedBytes();
// Starts a measurement: the peak becomes the bytes live now.
void ResetAllocationPeak();
// The most bytes live at once since the last ResetAllocationPeak, less those
// live at that reset.
size_t AllocationPeakSinceReset();

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_ALLOCATION_PEAK_H_
