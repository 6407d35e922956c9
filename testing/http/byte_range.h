#ifndef TESTING_HTTP_BYTE_RANGE_H_
#define TESTING_HTTP_BYTE_RANGE_H_

#include <cstdint>
#include <string_view>

namespace zarn_testing {

// An inclusive range of byte offsets.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

enum class ByteRangeResult {
  kWholeBody,      // no usable Range field: answer 200 with everything
  kPartial,        // answer 206 with the range
  kUnsatisfiable,  // answer 416
};

// Reads a Range field value for a body of `size` bytes. A single range in any of the forms
// "bytes=a-b", "bytes=a-", "bytes=-n" is served; an end past the body is cut to the body. Other
// units, several ranges and malformed values are ignored (the whole body is served), as HTTP
// allows a server to do.
ByteRangeResult ParseByteRange(std::string_view value, std::uint64_t size, ByteRange* range);

}  // namespace zarn_testing

#endif  // TESTING_HTTP_BYTE_RANGE_H_
