#ifndef PLATFORM_PLAYER_LIB_PICTURE_TIMELINE_H_
#define PLATFORM_PLAYER_LIB_PICTURE_TIMELINE_H_

#include <cstdint>

namespace kxplayer {

// The time stamps of a file's pictures as played: where they jump within the
// file (a stream stamped anew, a discontinuity inside an HLS segment, a cut
// in a recording) the picture after the jump follows the one before it by a
// frame, and those after it keep that offset, so that the pictures are one
// run on the file's timeline. A jump froze the picture before it for the
// rest of its segment (those after it stamped far ahead of the segment) or
// raced through those after it (stamped back). The same rule serves a scan
// of the packets (decode order) and the decoded pictures (presentation
// order): reordered pictures stay within the bound of each other.
class PictureTimeline {
 public:
  // Two pictures in a row further apart than this, either way, are a jump:
  // the longest a picture of the slowest frame rate the player takes lasts.
  // It is also the bound past which a segment's length is counted from its
  // pictures rather than their stamps.
  static constexpr int64_t kMaxStampGapMs = 1000;

  // |frame| and |max_gap| in the units of the stamps.
  void Reset(int64_t frame, int64_t max_gap);
  // Where a picture stamped |stamp| goes on the file's timeline. Any stamp
  // is taken, INT64's extremes too (a file's stamps are its author's
  // choice): a place past what int64_t holds is the nearest it holds.
  int64_t Place(int64_t stamp);

 private:
  int64_t frame_ = 0;
  int64_t max_gap_ = 0;
  bool started_ = false;
  // Wide enough for the sum and difference of any two stamps and a frame: the
  // offset of a jump between INT64's extremes.
  using Wide = __int128;

  int64_t latest_ = 0;  // the latest stamp since the last jump
  Wide offset_ = 0;
};

}  // namespace kxplayer

#endif  // PLATFORM_PLAYER_LIB_PICTURE_TIMELINE_H_
