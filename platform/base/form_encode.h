// The one percent-encoder of the tree, for form bodies, queries and object
// keys.
#ifndef PLATFORM_BASE_FORM_ENCODE_H_
#define PLATFORM_BASE_FORM_ENCODE_H_

#include <string>

namespace platform {
namespace base {

// Every byte of |value| as "%XX" (upper-case hex), except ASCII letters,
// digits and the bytes of |kept|, which stay as they are.
std::string FormEncode(const std::string& value, const std::string& kept);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_FORM_ENCODE_H_
