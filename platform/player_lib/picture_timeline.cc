#include "platform/player_lib/picture_timeline.h"

#include <algorithm>
#include <limits>

namespace kxplayer {

void PictureTimeline::Reset(int64_t frame, int64_t max_gap) {
  frame_ = frame;
  max_gap_ = max_gap;
  started_ = false;
  latest_ = 0;
  offset_ = 0;
}

int64_t PictureTimeline::Place(int64_t stamp) {
  // In 128 bits: the stamps are the file's, and a jump between INT64's
  // extremes, or the gap next to one, is past what 64 bits hold.
  const Wide wide = stamp;
  if (!started_) {
    started_ = true;
    latest_ = stamp;
  } else if (wide > Wide{latest_} + max_gap_ || wide < Wide{latest_} - max_gap_) {
    offset_ = latest_ + offset_ + frame_ - wide;
    latest_ = stamp;
  } else {
    latest_ = std::max(latest_, stamp);
  }
  const Wide placed = wide + offset_;
  return static_cast<int64_t>(std::clamp<Wide>(placed, std::numeric_limits<int64_t>::min(),
                                               std::numeric_limits<int64_t>::max()));
}

}  // namespace kxplayer
