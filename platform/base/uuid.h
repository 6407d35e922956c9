#ifndef PLATFORM_BASE_UUID_H_
#define PLATFORM_BASE_UUID_H_

#include <string>

namespace platform {
namespace base {

// A random (version 4) UUID as 36 lowercase characters with dashes, from the
// system's cryptographic random source.
std::string NewUuidV4();

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_UUID_H_
