// The launcher's one job: read config.ini beside it, and start the client
// program of the version it names with the launcher's own arguments.
#ifndef LAUNCHER_LAUNCHER_H_
#define LAUNCHER_LAUNCHER_H_

#include <functional>
#include <string>
#include <vector>

namespace launcher {

// Shows one error text to the user (the run ends after it returns).
using ShowError = std::function<void(const std::string& text)>;

// |own_path| is the launcher's own program path; |arguments| are its
// arguments after argv[0]. Every error goes through |show_error|, except a
// failed start, which is one line on standard error. Answers the exit code.
int RunLauncher(const std::string& own_path,
                const std::vector<std::string>& arguments,
                const ShowError& show_error);

// A folder or file name below the install root: not empty, no "/", not "."
// or "..".
bool IsSinglePathComponent(const std::string& name);

}  // namespace launcher

#endif  // LAUNCHER_LAUNCHER_H_
