// The status codes a player reports to the page: the SDK's status mapped to
// the page's numbering, then filtered so that the page sees the buffering
// pair (2005 "buffer empty", 2006 "buffer playing") strictly alternating and
// only once the picture has started. The live and the RTC players share the
// mapping and the pair rule; each player keeps its own state.
#ifndef PLUGINS_LUMETH_PLAY_STATUS_FILTER_H_
#define PLUGINS_LUMETH_PLAY_STATUS_FILTER_H_

#include <cstdint>

namespace lumeth {

// The page's codes the filter acts on.
enum ReportedPlayStatus {
  kPlayStatusStreamReady = 2004,
  kPlayStatusBufferNull = 2005,
  kPlayStatusBufferPlay = 2006,
  kPlayStatusVideoSize = 2007,
};

// The SDK's status as the page numbers it; codes without a row pass
// unchanged.
int MapPlayStatus(int sdk_status);

struct PlayStatusState {
  bool created = false;
  bool playing = false;
  // Set by the first picture (reported 2007, and for RTC players 2004 too);
  // the buffering pair is dropped until then.
  bool started = false;
  uint32_t buffer_null_count = 0;
  uint32_t buffer_play_count = 0;
};

// The live player's filter: the code the page gets for |sdk_status|, or -1
// when nothing is reported. A status counts only while created, and only
// while playing unless it is 2001. Updates |state|.
int FilterLivePlayStatus(PlayStatusState* state, int sdk_status);

// The pair rule on an already mapped code: true when |reported| passes.
// |starts| tells whether the code marks the picture's start.
bool PassBufferPair(PlayStatusState* state, int reported, bool starts);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_PLAY_STATUS_FILTER_H_
