// The pictures' timeline takes whatever stamps a file carries: stamps that
// jump every picture, back and forth, and INT64's extremes, each picture
// after a jump following the one before it by a frame, with no overflow.
#include "platform/player_lib/picture_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace kxplayer {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(PictureTimeline, StampsThatJumpAnywherePlaceEachPictureAFrameOn) {
  constexpr int64_t kFrame = 40;
  constexpr int64_t kGap = 1000;
  struct Case {
    const char* name;
    std::vector<int64_t> stamps;
    std::vector<int64_t> placed;
  };
  const Case kCases[] = {
      {"steady", {0, 40, 80}, {0, 40, 80}},
      {"every picture jumps back and forth", {0, 5000, 0, 5000, 0}, {0, 40, 80, 120, 160}},
      {"a jump back, then steady", {10000, 10040, 0, 40}, {10000, 10040, 10080, 10120}},
      {"from the largest stamp to the smallest", {kMax - 100, kMin, kMin + 40},
       {kMax - 100, kMax - 60, kMax - 20}},
      {"from the smallest stamp to the largest", {kMin, kMax, kMax - 2000}, {kMin, kMin + 40, kMin + 80}},
      {"past the largest place", {kMax - 50, kMin, kMin + 40, kMin + 80}, {kMax - 50, kMax - 10, kMax, kMax}},
      {"extremes every picture", {kMax, kMin, kMax, kMin}, {kMax, kMax, kMax, kMax}},
      // Steps within the gap next to the extremes are no jump.
      {"a step within the gap at the top", {kMax - 500, kMax}, {kMax - 500, kMax}},
      {"a step back within the gap at the bottom", {kMin + 500, kMin}, {kMin + 500, kMin}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PictureTimeline timeline;
    timeline.Reset(kFrame, kGap);
    std::vector<int64_t> placed;
    for (int64_t stamp : c.stamps)
      placed.push_back(timeline.Place(stamp));
    EXPECT_EQ(placed, c.placed);
  }
}

}  // namespace
}  // namespace kxplayer
