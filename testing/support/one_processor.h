#ifndef TESTING_SUPPORT_ONE_PROCESSOR_H_
#define TESTING_SUPPORT_ONE_PROCESSOR_H_

#include <sched.h>
#include <sys/types.h>

#include <vector>

namespace zarn_testing {

// Keeps every thread of this process, and of the given other processes, on
// the processor the calling thread is on while it lives, then gives each
// process's threads back the set it had. For benchmarks of round trips
// between threads: spread over idle processors, a round trip's wake-ups cost
// what the scheduler's placement of the moment and the depth of the
// processors' sleep make them. The same threads measured 11 us or 95 us a
// round trip for minutes at a time, and a measured side's threads and its
// floor's fell into one state or the other each on their own, in the same
// blocks. On one processor both sides pay the same kind of wake-up, a switch
// on that processor, and what is left is the work each does: an extra
// hand-off or a thread that spins shows there as it would anywhere.
// Threads made after the pinning inherit the set of the thread that makes
// them.
class OneProcessor {
 public:
  explicit OneProcessor(const std::vector<pid_t>& other_processes = {});
  ~OneProcessor();
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

  // False when a thread could not be pinned (the figure would not be one of
  // one processor).
  bool ok() const { return ok_; }

 private:
  struct Pinned {
    pid_t process;
    cpu_set_t saved;
  };
  std::vector<Pinned> pinned_;
  bool ok_ = false;
};

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_ONE_PROCESSOR_H_
