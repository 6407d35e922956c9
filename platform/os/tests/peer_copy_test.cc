#include "platform/os/peer_copy.h"

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace os {
namespace {

// Every byte arrives, none past the end is touched, whatever the size and
// whichever way the ends lie against the lines the large copies stream.
TEST(PeerCopy, CopiesEveryByteAndNoMoreAtAnySizeAndOffset) {
  struct Case {
    size_t bytes;
    size_t to_offset;
    size_t from_offset;
  };
  // About the size from which the copy goes around the caches, whatever the
  // cache size of this machine.
  const size_t streaming = StreamingCopyThreshold();
  const Case kCases[] = {
      {0, 0, 0},          {1, 3, 0},
      {4095, 1, 7},       {256 * 1024 - 1, 0, 0},
      {256 * 1024, 0, 0}, {256 * 1024, 1, 5},
      {1048576, 0, 0},    {1048576 + 13, 63, 1},
      {3110400, 17, 32},  {3110400 + 1, 48, 9},
      {streaming - 1, 0, 0}, {streaming, 0, 0},
      {streaming, 1, 5},  {streaming + 77, 63, 2},
  };
  constexpr size_t kGuard = 128;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.bytes << " bytes at +" << c.to_offset << " from +" << c.from_offset);
    std::vector<uint8_t> from(c.from_offset + c.bytes);
    for (size_t i = 0; i < from.size(); ++i)
      from[i] = static_cast<uint8_t>(i * 131 + 7);
    std::vector<uint8_t> to(c.to_offset + c.bytes + kGuard, 0xee);
    CopyForPeer(to.data() + c.to_offset, from.data() + c.from_offset, c.bytes);
    for (size_t i = 0; i < c.to_offset; ++i)
      ASSERT_EQ(0xee, to[i]) << "before, at " << i;
    for (size_t i = 0; i < c.bytes; ++i)
      ASSERT_EQ(from[c.from_offset + i], to[c.to_offset + i]) << "at " << i;
    for (size_t i = c.to_offset + c.bytes; i < to.size(); ++i)
      ASSERT_EQ(0xee, to[i]) << "past the end, at " << i;
  }
}

}  // namespace
}  // namespace os
}  // namespace platform
