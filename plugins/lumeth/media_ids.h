// Ids of Lumeth's media objects: one counter shared by the live and RTC
// players and capturers, and the registry of the ids handed out.
#ifndef PLUGINS_LUMETH_MEDIA_IDS_H_
#define PLUGINS_LUMETH_MEDIA_IDS_H_

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "plugins/lumeth/object_bound.h"

namespace lumeth {

// The next id of a new object: the counter starts at 100, so the first id is
// 101; ids are never reused.
int NextMediaObjectId();
// An object made again under a restored id moves the counter to at least that
// id, so that no later object gets the same id and replaces it.
void RaiseMediaObjectId(int restored_id);
// The last id handed out (100 before the first).
int CurrentMediaObjectId();

// The rows the registry holds: its two fixed rows and one per object the
// object bounds let live at once (a capturer's table can pass its bound by
// one, the camera of a screen with camera), twice over. Every destroy and
// shutdown removes its rows, so only a missed removal could reach it.
constexpr size_t kMaxMediaIds =
    2 + 2 * ((kMaxLiveCapturers + 1) + (kMaxRtcCapturers + 1) + kMaxRtcPlayers);

// Process-wide table from id to kind, made with the rows 1 "player" and
// 2 "capturer". It holds the ids of the objects alive: the managers add an
// id where the object enters their table and remove it where it leaves,
// under the table's lock, so a destroy racing a creation leaves no row.
class MediaIdRegistry {
 public:
  static MediaIdRegistry& Instance();

  explicit MediaIdRegistry(size_t max_rows = kMaxMediaIds);
  // False, with nothing added, for a new id past the bound.
  bool Add(int id, const std::string& kind);
  void Remove(int id);
  // "" for an id not in the table.
  std::string KindOf(int id);
  size_t size();

 private:
  const size_t max_rows_;
  std::mutex mutex_;
  std::map<int, std::string> kinds_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_MEDIA_IDS_H_
