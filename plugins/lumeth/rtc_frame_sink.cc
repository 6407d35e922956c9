#include "plugins/lumeth/rtc_frame_sink.h"

#include <mutex>

namespace lumeth {
namespace {

// Destroyed with the library: no SDK thread runs a frame path by then, as
// the engine's uninitialisation joins them all.
std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<const RtcFrameSink>& Sink() {
  static std::shared_ptr<const RtcFrameSink> sink;
  return sink;
}

}  // namespace

std::shared_ptr<const RtcFrameSink> CurrentRtcFrameSink() {
  std::lock_guard<std::mutex> lock(SinkLock());
  return Sink();
}

void ReplaceRtcFrameSink(std::shared_ptr<const RtcFrameSink> sink) {
  if (sink && !*sink)
    sink.reset();
  std::shared_ptr<const RtcFrameSink> previous;
  {
    std::lock_guard<std::mutex> lock(SinkLock());
    previous = std::move(Sink());
    Sink() = std::move(sink);
  }
  // |previous| goes here, outside the lock, once no frame path holds it.
}

}  // namespace lumeth
