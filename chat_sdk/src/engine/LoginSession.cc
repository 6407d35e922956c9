/*
 * Implements the rejoin wait, in which rooms' answers are collected under rejoinLock_ until the
 * room table finds none outstanding.
 */
#include "engine/LoginSession.h"

#include "ChatUtils.h"
#include "engine/RoomTable.h"

namespace jw_chat {

int64_t LoginSession::LoginElapsedMs() const {
  return static_cast<int64_t>(GetCurrentTimeMs()) - loginStartTime_;
}

void LoginSession::BeginRejoinWait() {
  std::lock_guard<std::mutex> guard(rejoinLock_);
  waitingRejoin_ = true;
}

bool LoginSession::OnRoomJoined(const std::string& roomId) {
  std::lock_guard<std::mutex> guard(rejoinLock_);
  if (!waitingRejoin_ || !rooms_.IsJoined(roomId))
    return false;
  rejoinAnswered_.insert(roomId);
  // With rooms A and B joined, A's answer returns false and B's returns true; a repeated A adds
  // nothing to the set.
  if (!rooms_.AllIn(rejoinAnswered_))
    return false;
  waitingRejoin_ = false;
  rejoinAnswered_.clear();
  return true;
}

size_t LoginSession::RejoinAnsweredCount() {
  std::lock_guard<std::mutex> guard(rejoinLock_);
  return rejoinAnswered_.size();
}

bool LoginSession::StopRejoinWait() {
  std::lock_guard<std::mutex> guard(rejoinLock_);
  // While a rejoin is still due, its answers will end the wait.
  if (rejoinNeeded_ || !waitingRejoin_)
    return false;
  waitingRejoin_ = false;
  rejoinAnswered_.clear();
  return true;
}

}  // namespace jw_chat
