#ifndef PLATFORM_BASE_WHOLE_FILE_H_
#define PLATFORM_BASE_WHOLE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
namespace base {

// Reads the whole file at `path` as bytes into `*contents`. False (and `*contents` empty) when
// it cannot be opened or a read fails.
bool ReadWholeFile(const std::string& path, std::string* contents);

// Reads exactly |length| bytes at |offset| of the open file |fd| into |out|,
// going on after short reads and interruptions. False when the file ends
// first or a read fails.
bool ReadAllAt(int fd, uint64_t offset, size_t length, void* out);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_WHOLE_FILE_H_
