// A write of the shared whole-file writer killed at a chosen step, in a real child process.
#ifndef TESTING_SUPPORT_KILLED_WRITE_H_
#define TESTING_SUPPORT_KILLED_WRITE_H_

#include <functional>

#include "platform/base/whole_file.h"

namespace zarn_testing {

// Runs |write| in a forked child that is killed (SIGKILL, so none of its own clean-up runs) when
// a whole-file writer in it reaches |step|. True when the child died of that kill.
bool KillWriteAt(platform::base::WholeFileWriter::Step step, const std::function<void()>& write);

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_KILLED_WRITE_H_
