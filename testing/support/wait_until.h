#ifndef TESTING_SUPPORT_WAIT_UNTIL_H_
#define TESTING_SUPPORT_WAIT_UNTIL_H_

#include <chrono>
#include <functional>

namespace testing {

// Checks |condition| every few milliseconds until it holds (true) or |bound|
// has passed (false, after one last check). For events a test cannot be told
// of directly; a wait on a condition variable is better where one exists.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = std::chrono::milliseconds(10000));

}  // namespace testing

#endif  // TESTING_SUPPORT_WAIT_UNTIL_H_
