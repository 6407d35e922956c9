// The desktop shortcut of the client is a freedesktop.org desktop entry whose
// Exec= line names the launcher.
#ifndef PC_UPDATE_EXE_RUNNER_DESKTOP_ENTRY_H_
#define PC_UPDATE_EXE_RUNNER_DESKTOP_ENTRY_H_

#include <string>

namespace runner {

// |program| as one argument of an Exec= value: quoted when it holds a reserved
// character, "%" doubled, and backslashes escaped for the string value.
std::string QuoteDesktopExecProgram(const std::string& program);

// Points the Exec= line of the [Desktop Entry] group of |file| at |program|
// (added after the group's header when the group has none) and keeps every
// other line. The file is replaced atomically and keeps its mode. A missing
// or unreadable file is left absent or as it is. 0, or an errno value: EINVAL
// for a program with a line break or a file without that group.
int RewriteDesktopEntryExec(const std::string& file, const std::string& program);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_DESKTOP_ENTRY_H_
