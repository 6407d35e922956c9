#ifndef PLATFORM_BASE_FILE_HEAD_H_
#define PLATFORM_BASE_FILE_HEAD_H_

#include <cstddef>
#include <string>

namespace platform {
namespace base {

// Reads at most |max_bytes| from the start of the file at |path| into |*head|: what a caller
// looks for near the start of a body a peer chose the length of (an error answer's code) costs
// no more than that, however long the body is. False (and |*head| empty) when the file cannot
// be opened or a read fails; a shorter file gives all its bytes.
bool ReadFileHead(const std::string& path, std::size_t max_bytes, std::string* head);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_FILE_HEAD_H_
