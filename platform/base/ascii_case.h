#ifndef PLATFORM_BASE_ASCII_CASE_H_
#define PLATFORM_BASE_ASCII_CASE_H_

#include <string>

namespace platform {
namespace base {

// `text` with A-Z turned into a-z; every other byte (UTF-8 included) is kept. For header
// names, schemes and host names, which compare without case.
std::string ToLowerAscii(std::string text);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_ASCII_CASE_H_
