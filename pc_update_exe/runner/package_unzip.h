// Unzipping an update package with the progress and the result codes the
// upgrade reports.
#ifndef PC_UPDATE_EXE_RUNNER_PACKAGE_UNZIP_H_
#define PC_UPDATE_EXE_RUNNER_PACKAGE_UNZIP_H_

#include <cstdint>
#include <functional>
#include <string>

namespace runner {

// Progress as a fraction of the entries (0 to 1, in twentieths) and, on a
// failure, a message.
using UnzipProgress = std::function<void(float fraction, const std::string& message)>;

// Extracts |zip| into |folder|, never outside it and never a symbolic link.
// Entries made on Unix keep their permission bits (never set-user-id,
// set-group-id or writable by group or others). With |max_bytes| the entries
// may hold that many bytes together and none more than its header declares.
// 1 done; -1 the archive cannot be opened; -3 an entry is unreadable or not
// allowed (its name is in the message, nothing is written); -4 an output file
// cannot be created or written, or the limit was reached; -5 an entry cannot
// be opened; -6 an entry cannot be read. |system_error| (may be null) gets the
// errno value of a failed file-system step (EFBIG for the limit), else 0.
int UnzipPackage(const std::string& zip,
                 const std::string& folder,
                 const UnzipProgress& progress,
                 uint64_t max_bytes = 0,
                 int* system_error = nullptr);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_PACKAGE_UNZIP_H_
