// Starting programs that must outlive the client: Dravik, the user's browser
// and the restart helper.
#ifndef PLUGINS_AMBREL_DETACHED_PROCESS_H_
#define PLUGINS_AMBREL_DETACHED_PROCESS_H_

#include <string>
#include <vector>

namespace ambrel {

// Starts argv[0] (a path) with exactly these arguments, no shell, in a new
// session, as a grandchild that init reaps, so it neither dies with the
// client nor stays a zombie of it. 0, or the errno of the failed start.
int StartDetachedProcess(const std::vector<std::string>& argv);

}  // namespace ambrel

#endif  // PLUGINS_AMBREL_DETACHED_PROCESS_H_
