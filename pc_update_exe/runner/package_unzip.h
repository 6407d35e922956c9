// Unzipping an update package with the progress and the result codes the
// upgrade reports.
#ifndef PC_UPDATE_EXE_RUNNER_PACKAGE_UNZIP_H_
#define PC_UPDATE_EXE_RUNNER_PACKAGE_UNZIP_H_

#include <functional>
#include <string>

namespace runner {

// Progress as a fraction of the entries (0 to 1, in twentieths) and, on a
// failure, a message.
using UnzipProgress = std::function<void(float fraction, const std::string& message)>;

// Extracts |zip| into |folder|, never outside it and never a symbolic link.
// 1 done; -1 the archive cannot be opened; -3 an entry is unreadable or not
// allowed (its name is in the message, nothing is written); -4 an output file
// cannot be created or written; -5 an entry cannot be opened; -6 an entry
// cannot be read.
int UnzipPackage(const std::string& zip, const std::string& folder, const UnzipProgress& progress);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_PACKAGE_UNZIP_H_
