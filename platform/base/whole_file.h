#ifndef PLATFORM_BASE_WHOLE_FILE_H_
#define PLATFORM_BASE_WHOLE_FILE_H_

#include <string>

namespace platform {
namespace base {

// Reads the whole file at `path` as bytes into `*contents`. False (and `*contents` empty) when
// it cannot be opened or a read fails.
bool ReadWholeFile(const std::string& path, std::string* contents);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_WHOLE_FILE_H_
