// Replacing a whole file so that readers (in this process or another) see the
// old contents or the new ones, never half a file, and a crash mid-write
// leaves the old file intact. A name kept for the callers of the one writer,
// platform::base::WholeFileWriter, with private files and errno answers.
#ifndef PLATFORM_OS_ATOMIC_FILE_H_
#define PLATFORM_OS_ATOMIC_FILE_H_

#include <string>

namespace platform {
namespace os {

// Writes |contents| as the whole file at |path| (made with mode 0600) through
// platform::base::WriteWholeFile. Returns 0 or an errno value; on failure the
// temporary file is removed and |path| is unchanged.
int WriteFileAtomically(const std::string& path, const std::string& contents);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_ATOMIC_FILE_H_
