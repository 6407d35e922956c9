// The one encoder of form values (application/x-www-form-urlencoded bodies and
// query values) in the tree.
#ifndef PLATFORM_BASE_FORM_ENCODE_H_
#define PLATFORM_BASE_FORM_ENCODE_H_

#include <string>

namespace platform {
namespace base {

// ASCII letters and digits and the bytes of |kept| stay as they are; every
// other byte becomes "%XX" (upper-case hex), so that no value can add or
// change a field. Each service keeps its own set: the updater's keeps ".,-_",
// the plug-in manager's "-._~".
std::string FormEncode(const std::string& value, const std::string& kept);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_FORM_ENCODE_H_
