// The fuzz target of the tree's one JSON parse, which every page parameter,
// answer and stored file goes through before any reader looks at it.
#ifndef PLATFORM_BASE_FUZZ_JSON_FUZZ_TARGET_H_
#define PLATFORM_BASE_FUZZ_JSON_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

namespace platform {
namespace base {
namespace fuzz {

// The input is a JSON text. What parses must write and parse again to the
// same value; nothing may throw or crash.
int FuzzJson(const uint8_t* data, size_t size);

}  // namespace fuzz
}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_FUZZ_JSON_FUZZ_TARGET_H_
