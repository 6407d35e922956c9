// Ids of Lumeth's media objects: one counter shared by the live and RTC
// players and capturers, and the registry of the ids handed out.
#ifndef PLUGINS_LUMETH_MEDIA_IDS_H_
#define PLUGINS_LUMETH_MEDIA_IDS_H_

#include <map>
#include <mutex>
#include <string>

namespace lumeth {

// The next id of a new object: the counter starts at 100, so the first id is
// 101; ids are never reused.
int NextMediaObjectId();
// An object made again under a restored id moves the counter to at least that
// id, so that no later object gets the same id and replaces it.
void RaiseMediaObjectId(int restored_id);
// The last id handed out (100 before the first).
int CurrentMediaObjectId();

// Process-wide table from id to kind, made with the rows 1 "player" and
// 2 "capturer".
class MediaIdRegistry {
 public:
  static MediaIdRegistry& Instance();

  MediaIdRegistry();
  void Add(int id, const std::string& kind);
  void Remove(int id);
  // "" for an id not in the table.
  std::string KindOf(int id);

 private:
  std::mutex mutex_;
  std::map<int, std::string> kinds_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_MEDIA_IDS_H_
