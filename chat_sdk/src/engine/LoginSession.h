// The login's state: the login state and the network status the kit last
// reported, the times of the login and of the link's loss, whether a login is
// wanted at all, and the rejoin wait that holds pending messages back after a
// lost link until every joined room has answered its rejoin. Written from the
// kit's callback threads, the access thread and the caller's thread.
#ifndef QUILLET_ENGINE_LOGINSESSION_H_
#define QUILLET_ENGINE_LOGINSESSION_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace jw_chat {

class RoomTable;

class LoginSession {
 public:
  // Login states.
  static constexpr int32_t kLoginRunning = 0;
  static constexpr int32_t kLoggedIn = 1;
  static constexpr int32_t kLoggingOut = 2;
  static constexpr int32_t kIdle = 3;
  static constexpr int32_t kLost = 4;

  // The rejoin wait asks `rooms` whether every joined room has answered.
  explicit LoginSession(const RoomTable& rooms) : rooms_(rooms) {}

  int32_t State() const { return state_.load(); }
  void SetState(int32_t state) { state_ = state; }
  // Moves the state from `expected` to `next`; false when it was not `expected`.
  bool ChangeState(int32_t expected, int32_t next) {
    return state_.compare_exchange_strong(expected, next);
  }
  bool IsLoggedIn() const { return state_.load() == kLoggedIn; }

  int32_t NetStatus() const { return netStatus_.load(); }
  void SetNetStatus(int32_t status) { netStatus_ = status; }

  // Set by the client's login, cleared by Logout and UnInit: a "connected"
  // starts a login only while it is set.
  bool LoginWanted() const { return loginWanted_.load(); }
  void SetLoginWanted(bool wanted) { loginWanted_ = wanted; }

  // Cleared by a failed login: the next link loss is then not reported as the
  // end of a working connection.
  bool LinkActive() const { return linkActive_.load(); }
  void SetLinkActive(bool active) { linkActive_ = active; }

  // When the last login succeeded, when the link was lost (0: not lost) and
  // when the running login started, in ms.
  int64_t LoginTime() const { return loginTime_.load(); }
  void SetLoginTime(int64_t at) { loginTime_ = at; }
  int64_t DisconnectTime() const { return disconnectTime_.load(); }
  void SetDisconnectTime(int64_t at) { disconnectTime_ = at; }
  int64_t LoginStartTime() const { return loginStartTime_.load(); }
  void SetLoginStartTime(int64_t at) { loginStartTime_ = at; }
  // The time since the running login started, in ms.
  int64_t LoginElapsedMs() const;

  // A login found joined rooms: they are joined again once it succeeds.
  bool RejoinNeeded() const { return rejoinNeeded_.load(); }
  void SetRejoinNeeded(bool needed) { rejoinNeeded_ = needed; }

  // A logged-in link dropped: pending messages wait for the rejoin.
  void BeginRejoinWait();
  bool WaitingRejoin() const { return waitingRejoin_.load(); }
  // Records the room's join answer; true when that ended the wait (every
  // joined room has answered), and the pending messages are to be sent. An
  // answer names its rooms in the server's words: only a room of the table
  // is recorded, so the record holds no more rooms than the table.
  bool OnRoomJoined(const std::string& roomId);
  // The rooms recorded in the wait so far.
  size_t RejoinAnsweredCount();
  // Ends a wait that no rejoin will answer; true when a wait ended.
  bool StopRejoinWait();

 private:
  const RoomTable& rooms_;
  std::atomic<int32_t> state_{kIdle};
  std::atomic<int32_t> netStatus_{0};
  std::atomic<bool> loginWanted_{false};
  std::atomic<bool> linkActive_{true};
  std::atomic<int64_t> loginTime_{0};
  std::atomic<int64_t> disconnectTime_{0};
  std::atomic<int64_t> loginStartTime_{0};
  std::atomic<bool> rejoinNeeded_{false};

  // Guards the wait's changes and the answered rooms; the room table's lock
  // may be taken under it, never the other way round.
  std::mutex rejoinLock_;
  std::atomic<bool> waitingRejoin_{false};
  std::set<std::string> rejoinAnswered_;
};

}  // namespace jw_chat

#endif  // QUILLET_ENGINE_LOGINSESSION_H_
