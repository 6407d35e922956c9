#include "platform/os/atomic_file.h"

#include <errno.h>

#include "platform/base/whole_file.h"

namespace platform {
namespace os {

int WriteFileAtomically(const std::string& path, const std::string& contents) {
  int error = 0;
  if (platform::base::WriteWholeFile(path, contents, 0600, &error) == platform::base::kWholeFileOk)
    return 0;
  // A failure with no call behind it (a planted name the writer refused) is still a failure.
  return error != 0 ? error : EIO;
}

}  // namespace os
}  // namespace platform
