// Looks into a running process through /proc: its thread count, whether a
// file is mapped into it and its memory. Tests use these to show that a plug-in left no
// thread behind and was really unloaded.
#ifndef TESTING_SUPPORT_PROCESS_PROBE_H_
#define TESTING_SUPPORT_PROCESS_PROBE_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zarn_testing {

// Threads of `pid` (0: this process), or -1 when its task folder cannot be read.
int ThreadCount(pid_t pid = 0);

// The names of this process's threads (as they name themselves, at most 15
// bytes), in no particular order.
std::vector<std::string> ThreadNames();

// This process's thread count once it is |count|, or the last count seen
// when |bound| passes first. A thread that pthread_join has returned for is
// still listed until the kernel has finished its exit a moment later (longer
// on a loaded machine), so a check that threads are gone waits for the count.
int ThreadCountSettlesAt(int count, std::chrono::milliseconds bound = std::chrono::seconds(10));

// Whether a line of the memory map of `pid` (0: this process) names `path`.
bool MapsHold(pid_t pid, const std::string& path);

// A memory figure of `pid` (0: this process) in KiB, as /proc/<pid>/status gives it under
// `field` ("VmRSS:" now, "VmHWM:" its peak); 0 when it cannot be read.
long StatusKib(pid_t pid, const std::string& field);

// Starts this process's "VmHWM:" again from its present resident size, so that a test reads the
// peak of what it does next alone; false when the kernel refused.
bool ResetPeak();

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_PROCESS_PROBE_H_
