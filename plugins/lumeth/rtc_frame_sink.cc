#include "plugins/lumeth/rtc_frame_sink.h"

#include <mutex>

namespace lumeth {
namespace {

std::mutex& SinkLock() {
  static std::mutex* lock = new std::mutex;  // SDK threads may still ask at exit
  return *lock;
}

std::shared_ptr<const RtcFrameSink>& Sink() {
  static auto* sink = new std::shared_ptr<const RtcFrameSink>;
  return *sink;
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
