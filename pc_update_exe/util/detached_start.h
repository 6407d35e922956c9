// Starting a program that outlives the updater: a grandchild in its own
// session that init reaps, so it neither dies with us nor stays a zombie.
#ifndef PC_UPDATE_EXE_UTIL_DETACHED_START_H_
#define PC_UPDATE_EXE_UTIL_DETACHED_START_H_

#include <string>
#include <vector>

// Starts argv[0] (an absolute path) with exactly these arguments, no shell.
// With |output_path| set, the file is opened for appending by the updater and
// becomes the program's standard output and error. With |working_folder| set,
// the program starts in that folder. 0, or an errno value.
int StartDetached(const std::vector<std::string>& argv,
                  const std::string& output_path = "",
                  const std::string& working_folder = "");

#endif  // PC_UPDATE_EXE_UTIL_DETACHED_START_H_
