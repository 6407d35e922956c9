// The joined-room table: each room the client joined with its join type and
// its user count, and the room list and the reports' text of it, built once
// and kept until the table changes.
#ifndef QUILLET_ENGINE_ROOMTABLE_H_
#define QUILLET_ENGINE_ROOMTABLE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace jw_chat {

class RoomTable {
 public:
  // Enters the rooms not yet in the table with `joinType` and no users, and
  // marks every one of them as the caller's own.
  void AddJoining(const std::vector<std::string>& roomIds, int32_t joinType);
  // Adds `count` to the room (absolute: sets it); a room not in the table
  // enters with join type 1. The notices that call it are the server's
  // word alone, so a room enters only while the table holds fewer than
  // kMaxNoticeRooms, and only with an id of at most kMaxNoticeRoomIdLength
  // bytes: false, and the table unchanged, for one past either.
  bool UpdateUserCount(const std::string& roomId, int32_t count, bool absolute);
  // Takes `count` from a joined room's count, never below 0.
  void DecreaseUserCount(const std::string& roomId, int32_t count);
  void ResetUserCounts();
  void Remove(const std::string& roomId);
  void Clear();

  bool IsJoined(const std::string& roomId) const;
  bool IsEmpty() const;
  int32_t UserCount(const std::string& roomId) const;
  void GetJoined(std::vector<std::string>& rooms);
  // The "roomId" text of the report records: the rooms the caller joined,
  // comma-joined while the text stays within kMaxShownBytes, then the number
  // of rooms left out ("a,b (+9998 rooms)"). Notices may fill the table with
  // kMaxNoticeRooms rooms of a kilobyte, and every record of a session
  // carries this text.
  std::string JoinedText();
  // The rooms by join type, ascending, each group in table order, cut into
  // batches of at most kMaxAnswerListEntries rooms: a join's answer lists
  // every room it asked for, one that lists more is refused whole, and
  // notices may fill the table up to kMaxNoticeRooms beside the rooms the
  // caller joined.
  std::vector<std::pair<int32_t, std::vector<std::string>>> JoinBatches() const;
  // True when every joined room is in `rooms`.
  bool AllIn(const std::set<std::string>& rooms) const;

 private:
  struct Room {
    int32_t userCount = 0;
    int32_t joinType = 0;
    // Entered or joined again by the caller, not only named by a notice.
    bool own = false;
  };
  // With lock_ held.
  void DropCachesLocked();

  mutable std::mutex lock_;
  std::map<std::string, Room> rooms_;
  std::vector<std::string> listCache_;
  std::string textCache_;
};

}  // namespace jw_chat

#endif  // QUILLET_ENGINE_ROOMTABLE_H_
