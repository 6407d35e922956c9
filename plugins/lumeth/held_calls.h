// The bounds of the page calls Lumeth holds while a crash recovery replays.
#ifndef PLUGINS_LUMETH_HELD_CALLS_H_
#define PLUGINS_LUMETH_HELD_CALLS_H_

#include <cstddef>

namespace lumeth {

// The calls held while a recovery replays, and their bytes. A page makes a
// few calls a second and at most about a hundred in a burst; a replay is
// bounded to seconds (`kMaxStoredRecords`). 1024 calls and 8 MiB hold that
// with room, and keep a page that floods the plug-in during a recovery from
// growing it. A call past either bound is answered at once with the failure
// of a call not done (3, "").
constexpr size_t kMaxHeldCalls = 1024;
constexpr size_t kMaxHeldBytes = 8 << 20;

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_HELD_CALLS_H_
