#ifndef TESTING_SUPPORT_WAIT_UNTIL_H_
#define TESTING_SUPPORT_WAIT_UNTIL_H_

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace zarn_testing {

// Checks |condition| every few milliseconds until it holds (true) or |bound|
// has passed (false, after one last check). For events a test cannot be told
// of directly; a wait on a condition variable is better where one exists.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = std::chrono::milliseconds(10000));

// True when thread `tid` of this process is asleep (state S). For a thread
// whose only work left is one call that must wait (a full queue, a lock held
// by the test), it shows the thread is waiting inside that call; waited for
// with WaitUntil, it replaces a fixed sleep before a "has not returned" check.
bool ThreadIsAsleep(pid_t tid);

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_WAIT_UNTIL_H_
