// The collection frame sink of the RTC capturers: one process-wide callable,
// replaced by the page while SDK threads call it. A caller copies the shared
// pointer under a small lock and calls the sink after releasing it, so a
// replacement never frees a sink that is still running.
#ifndef PLUGINS_LUMETH_RTC_FRAME_SINK_H_
#define PLUGINS_LUMETH_RTC_FRAME_SINK_H_

#include <cstdint>
#include <functional>
#include <memory>

namespace lumeth {

// (y, u, v, y stride, u stride, v stride, width, height, frame rate, and three
// integers).
using RtcFrameSink = std::function<void(const uint8_t*, const uint8_t*, const uint8_t*, int, int,
                                        int, int, int, float, int, int, int)>;

// The current sink; null when none.
std::shared_ptr<const RtcFrameSink> CurrentRtcFrameSink();
// Replaces the sink; an empty callable or null removes it.
void ReplaceRtcFrameSink(std::shared_ptr<const RtcFrameSink> sink);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RTC_FRAME_SINK_H_
