// The largest body one long-link frame carries, in either direction; a TARS value inside a
// frame is bounded by it too.
#ifndef PLATFORM_LONGLINK_FRAME_LIMITS_H_
#define PLATFORM_LONGLINK_FRAME_LIMITS_H_

#include <cstdint>

namespace base_chat {

constexpr uint64_t kMaxFrameBodyLength = 104857600;

}  // namespace base_chat

#endif  // PLATFORM_LONGLINK_FRAME_LIMITS_H_
