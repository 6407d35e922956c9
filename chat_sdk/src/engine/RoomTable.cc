/*
 * Keeps the rooms in an ordered map under one mutex, fed both by the caller's joins and by
 * notices. The id list and the report text are built from the map on first use and kept; a change
 * to the set of rooms or to a room's own mark drops both. User counts appear in neither, so count
 * changes leave the caches alone.
 */
#include "engine/RoomTable.h"

#include <cstdint>
#include <map>
#include <utility>

#include "task/CGITask.h"
#include "task/ShownText.h"

namespace jw_chat {
namespace {

// Works on a 64-bit sum so that it can't overflow first: 3 - 5 gives 0, and INT32_MAX + 1 stays
// INT32_MAX.
int32_t ClampCount(int64_t count) {
  return static_cast<int32_t>(count < 0 ? 0 : (count > INT32_MAX ? INT32_MAX : count));
}

}  // namespace

void RoomTable::DropCachesLocked() {
  listCache_.clear();
  textCache_.clear();
}

void RoomTable::AddJoining(const std::vector<std::string>& roomIds, int32_t joinType) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const std::string& roomId : roomIds) {
    auto it = rooms_.find(roomId);
    if (it == rooms_.end()) {
      Room& room = rooms_[roomId];
      room.joinType = joinType;
      room.userCount = 0;
      room.own = true;
    } else {
      // A room already present keeps its join type and count. The caches still have to go, because
      // the own mark decides whether JoinedText names the room.
      it->second.own = true;
    }
  }
  DropCachesLocked();
}

bool RoomTable::UpdateUserCount(const std::string& roomId, int32_t count, bool absolute) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = rooms_.find(roomId);
  if (it == rooms_.end()) {
    // Only new entries meet these limits; a room already in the table is updated even when the
    // table is full.
    if (rooms_.size() >= kMaxNoticeRooms || roomId.size() > kMaxNoticeRoomIdLength)
      return false;
    Room& room = rooms_[roomId];
    room.joinType = 1;
    room.userCount = count < 0 ? 0 : count;
    DropCachesLocked();
  } else if (absolute) {
    it->second.userCount = count < 0 ? 0 : count;
  } else {
    it->second.userCount = ClampCount(static_cast<int64_t>(it->second.userCount) + count);
  }
  return true;
}

void RoomTable::DecreaseUserCount(const std::string& roomId, int32_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = rooms_.find(roomId);
  if (it == rooms_.end())
    return;
  it->second.userCount = ClampCount(static_cast<int64_t>(it->second.userCount) - count);
}

void RoomTable::ResetUserCounts() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& entry : rooms_)
    entry.second.userCount = 0;
}

void RoomTable::Remove(const std::string& roomId) {
  std::lock_guard<std::mutex> guard(lock_);
  rooms_.erase(roomId);
  DropCachesLocked();
}

void RoomTable::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  rooms_.clear();
  DropCachesLocked();
}

bool RoomTable::IsJoined(const std::string& roomId) const {
  std::lock_guard<std::mutex> guard(lock_);
  return rooms_.count(roomId) != 0;
}

bool RoomTable::IsEmpty() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rooms_.empty();
}

int32_t RoomTable::UserCount(const std::string& roomId) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = rooms_.find(roomId);
  return it == rooms_.end() ? 0 : it->second.userCount;
}

void RoomTable::GetJoined(std::vector<std::string>& rooms) {
  std::lock_guard<std::mutex> guard(lock_);
  // An empty cache means not built. An empty table therefore runs this loop on each call, which
  // costs nothing.
  if (listCache_.empty()) {
    for (const auto& entry : rooms_)
      listCache_.push_back(entry.first);
  }
  rooms = listCache_;
}

std::string RoomTable::JoinedText() {
  std::lock_guard<std::mutex> guard(lock_);
  if (textCache_.empty()) {
    size_t leftOut = 0;
    for (const auto& entry : rooms_) {
      // The size the text would reach, with the comma counted from the second room on. The closing
      // count of left-out rooms isn't part of this limit.
      const size_t grown = textCache_.size() + (textCache_.empty() ? 0 : 1) + entry.first.size();
      if (!entry.second.own || grown > kMaxShownBytes) {
        // The loop goes on after a room that is too long, since a shorter one later may still fit.
        // With own rooms a and b and a notice's room c, the text is "a,b (+1 room)".
        ++leftOut;
        continue;
      }
      if (!textCache_.empty())
        textCache_ += ",";
      textCache_ += entry.first;
    }
    if (leftOut > 0) {
      textCache_ += (textCache_.empty() ? "(+" : " (+") + std::to_string(leftOut) +
                    (leftOut == 1 ? " room)" : " rooms)");
    }
  }
  return textCache_;
}

std::vector<std::pair<int32_t, std::vector<std::string>>> RoomTable::JoinBatches() const {
  std::map<int32_t, std::vector<std::vector<std::string>>> groups;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& entry : rooms_) {
      auto& batches = groups[entry.second.joinType];
      // A new batch opens only when a room is waiting for it, so none is empty: with a limit of L,
      // 2L + 1 rooms of one type give batches of L, L and 1.
      if (batches.empty() || batches.back().size() >= kMaxAnswerListEntries)
        batches.emplace_back();
      batches.back().push_back(entry.first);
    }
  }
  std::vector<std::pair<int32_t, std::vector<std::string>>> out;
  for (auto& group : groups) {
    for (auto& batch : group.second)
      out.emplace_back(group.first, std::move(batch));
  }
  return out;
}

// An empty table gives true.
bool RoomTable::AllIn(const std::set<std::string>& rooms) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& entry : rooms_) {
    if (!rooms.count(entry.first))
      return false;
  }
  return true;
}

}  // namespace jw_chat
