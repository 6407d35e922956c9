/*
 * Turns a player's SDK status into the code the page gets, or into nothing. The live filter first
 * checks the player's state, then maps the code, then applies the pair rule, which works on mapped
 * codes and changes the counts in the caller's state. No lock is taken here.
 */
#include "plugins/lumeth/play_status_filter.h"

#include <limits>

namespace lumeth {

int MapPlayStatus(int sdk_status) {
  struct Row {
    int sdk;
    int reported;
  };
  static constexpr Row kRows[] = {
      {2003, 2013}, {2004, 2008}, {2005, 2014}, {2006, 2003}, {2007, 2004},
      {2012, 2005}, {2013, 2006}, {2014, 2007}, {2015, 2009}, {2016, 2010},
      {2017, 2011}, {2018, 2012},
  };
  for (const Row& row : kRows) {
    if (row.sdk == sdk_status)
      return row.reported;
  }
  return sdk_status;
}

bool PassBufferPair(PlayStatusState* state, int reported, bool starts) {
  if (starts) {
    state->started = true;
    state->buffer_null_count = 0;
    state->buffer_play_count = 0;
  }
  if (reported != kPlayStatusBufferNull && reported != kPlayStatusBufferPlay)
    return true;
  if (!state->started)
    return false;
  if (reported == kPlayStatusBufferNull) {
    // Equal counts mean no "empty" is waiting for its "playing"; a second 2005 in a row finds 1
    // against 0 and is dropped.
    if (state->buffer_null_count != state->buffer_play_count)
      return false;
    ++state->buffer_null_count;
    return true;
  }
  if (state->buffer_null_count - state->buffer_play_count != 1)
    return false;
  ++state->buffer_play_count;
  // The counts are equal here, so clearing both keeps the balance and neither wraps.
  if (state->buffer_play_count == std::numeric_limits<uint32_t>::max()) {
    state->buffer_null_count = 0;
    state->buffer_play_count = 0;
  }
  return true;
}

int FilterLivePlayStatus(PlayStatusState* state, int sdk_status) {
  if (!state->created || (!state->playing && sdk_status != 2001))
    return -1;
  const int reported = MapPlayStatus(sdk_status);
  // SDK status 2014 maps to 2007 and starts the picture; SDK 2007 becomes 2004 and does not.
  if (!PassBufferPair(state, reported, reported == kPlayStatusVideoSize))
    return -1;
  return reported;
}

}  // namespace lumeth
