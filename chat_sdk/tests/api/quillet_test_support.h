// Shared pieces of the Quillet tests: a capture of the kit's log lines, a
// listener that records what reaches the host, and a delivery item that counts
// its runs.
#ifndef QUILLET_TESTS_API_QUILLET_TEST_SUPPORT_H_
#define QUILLET_TESTS_API_QUILLET_TEST_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "JWTaskCallBack.h"
#include "jw_chat/PMChatClient.h"
#include "longlink/kit_log.h"
#include "testing/support/process_probe.h"

namespace jw_chat {
namespace testing_support {

// Collects log lines through the logger's process-wide sink. Captures should not overlap: the
// destructor clears the sink outright and does not put back an earlier one.
class LogCapture {
 public:
  LogCapture() {
    base_chat::log::EnableConsole(false);
    // Debug level lets the detailed lines through that tests look for. The level and the silent
    // console stay in force after the capture is destroyed.
    base_chat::log::SetLevel(base_chat::log::kDebug);
    // The sink holds a pointer to this object, so it has to be removed before the object goes. The
    // lock is needed because lines come from whichever thread is logging.
    base_chat::log::SetCaptureSink([this](int, const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { base_chat::log::SetCaptureSink(nullptr); }

  // The logger ends lines itself, so a trailing line feed of `text` is not
  // searched for.
  bool Contains(std::string text) {
    // "Uninit end\n" is searched for as "Uninit end". Text that is empty after the trimming
    // matches as soon as one line has been captured.
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    std::lock_guard<std::mutex> guard(lock_);
    // Lines are searched one at a time, so text that spans two log lines is not found.
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
  // Counts lines and not occurrences: a line that holds the text twice adds 1, because the
  // comparison yields a bool.
  int Count(std::string text) {
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const std::string& line : lines_)
      n += line.find(text) != std::string::npos;
    return n;
  }
  // Returns a copy, which the caller can walk without the lock while other threads go on logging.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  // Drops what was captured so far but leaves the sink in place, so that a later search sees new
  // lines alone.
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// Records callbacks as "Name" entries plus the payload details the tests read.
class RecordingListener : public PMChatClientListener {
 public:
  using L = PMChatClientListener;

  // Waits up to `timeout` for `count` events; false on time-out.
  bool WaitForEvents(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> guard(lock_);
    // The count covers the listener's whole life and is a minimum: after two events, a wait for 1
    // returns at once. An event that arrived before the call is not missed, since the condition is
    // checked first.
    return changed_.wait_for(guard, timeout, [&] { return events_.size() >= count; });
  }
  size_t Count(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    return CountLocked(name);
  }
  // Waits up to `timeout` until `name` has been called `count` times.
  bool WaitForCount(const std::string& name,
                    size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> guard(lock_);
    // Uses the locked helper, because calling Count here would take the mutex a second time on the
    // same thread.
    return changed_.wait_for(guard, timeout, [&] { return CountLocked(name) >= count; });
  }
  // `predicate` runs under the listener's lock and must not call back in.
  bool WaitFor(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> guard(lock_);
    // Checked on entry, after each recorded event and once more at the time-out. It may read the
    // recorded fields directly, as the lock is held.
    return changed_.wait_for(guard, timeout, predicate);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  // Runs `read` under the lock the callbacks record under: what they record
  // may change while a test reads it (a link that moves logs in again).
  template <typename F>
  auto ReadRecorded(F read) {
    // The plain auto return type yields a copy even when the reader returns a reference, so the
    // result stays valid after the lock is released. The reader must not call the other locking
    // methods.
    std::lock_guard<std::mutex> guard(lock_);
    return read();
  }

  // Called without the lock, so it may block or use the listener's own methods. The pointer itself
  // is not guarded, so change it only while no callback can be running.
  std::function<void()> onEvent;  // runs inside every callback, before recording

  // The fields from here on are written under the lock just before their event is added; waiting
  // for the event is enough to see them. Some are replaced by each callback and others grow.
  std::vector<int32_t> netStatuses;
  std::vector<L::PMLoginResp> logins;
  std::map<std::string, std::string> metaData;
  // Filled by three callbacks, the join notice, the leave notice and the user list, in the order
  // in which they arrive.
  std::vector<PMIdEntity> users;
  std::string binaryContent;
  // Tells a null pointer from empty content, as the string above is empty in both cases.
  bool binaryContentNull = false;
  uint32_t binaryLength = 0;
  std::vector<std::string> groupDbKeys;
  std::vector<std::string> mutedRooms;
  std::vector<PMIdEntity> peerSendUsers;
  std::map<std::string, L::PMCDNQulityTestResult> cdn;
  // Grows across the map's entries in key order, without a mark of which entry a code came from; a
  // test with one entry can compare it directly.
  std::vector<int32_t> cdnErrorCodes;

  void OnNetStatusResp(const PMNetStatusResp& r) override {
    Record("OnNetStatusResp", [&] { netStatuses.push_back(r.netStatus); });
  }
  void OnLoginResp(const PMLoginResp& r) override {
    Record("OnLoginResp", [&] { logins.push_back(r); });
  }
  void OnLogoutNotice(const PMLogoutNotice&) override { Record("OnLogoutNotice"); }
  void OnJoinRoomResp(const PMJoinRoomResp&) override { Record("OnJoinRoomResp"); }
  void OnJoinRoomNotice(const PMJoinRoomNotice& r) override {
    Record("OnJoinRoomNotice", [&] { users.push_back(r.user); });
  }
  void OnRoomMetaData(const PMRoomMetaData& r) override {
    Record("OnRoomMetaData", [&] { metaData = r.metaData; });
  }
  void OnRoomUserList(const PMRoomUserList& r) override {
    Record("OnRoomUserList", [&] {
      // Arrays reach the host as a count and a pointer to items. With a count of 0 the pointer is
      // not touched.
      for (int32_t i = 0; i < r.users.count; ++i)
        users.push_back(r.users.items[i]);
    });
  }
  void OnRoomTopic(const PMRoomTopic&) override { Record("OnRoomTopic"); }
  void OnLeaveRoomResp(const PMLeaveRoomResp&) override { Record("OnLeaveRoomResp"); }
  void OnLeaveRoomNotice(const PMLeaveRoomNotice& r) override {
    Record("OnLeaveRoomNotice", [&] { users.push_back(r.user); });
  }
  void OnRoomChatMessage(const PMRoomChatMessage&) override { Record("OnRoomChatMessage"); }
  void OnRoomBinaryMessage(const PMRoomBinaryMessage& r) override {
    Record("OnRoomBinaryMessage", [&] {
      binaryContentNull = r.content == nullptr;
      binaryLength = r.length;
      // The length is passed along to keep zero bytes inside the content. Null has to be handled
      // apart, since building a std::string from it is undefined.
      binaryContent = r.content ? std::string(r.content, r.length) : std::string();
    });
  }
  void OnSendRoomMessageResp(const PMSendRoomMessageResp&) override {
    Record("OnSendRoomMessageResp");
  }
  void OnSendRoomBinaryMessageResp(const PMSendRoomBinaryMessageResp&) override {
    Record("OnSendRoomBinaryMessageResp");
  }
  void OnPeerChatMessage(const PMPeerChatMessage&) override { Record("OnPeerChatMessage"); }
  void OnSendPeerMessageResp(const PMSendPeerMessageResp& r) override {
    Record("OnSendPeerMessageResp", [&] {
      // Sender first, then receiver: tests rely on this order to tell the two apart by index.
      peerSendUsers.push_back(r.from);
      peerSendUsers.push_back(r.to);
    });
  }
  void OnKickoutNotice(const PMKickoutNotice&) override { Record("OnKickoutNotice"); }
  void OnRoomHistoryMessages(const PMRoomHistoryMessages&) override {
    Record("OnRoomHistoryMessages");
  }
  void OnRoomHistoryBinaryMessages(const PMRoomHistoryBinaryMessages&) override {
    Record("OnRoomHistoryBinaryMessages");
  }
  void OnGetRoomBatchHistoryBinaryMsgResp(const PMGetRoomBatchHistoryBinaryMsgResp& r) override {
    Record("OnGetRoomBatchHistoryBinaryMsgResp", [&] {
      for (int32_t i = 0; i < r.groups.count; ++i)
        groupDbKeys.push_back(r.groups.items[i].dbKey);
    });
  }
  void OnMuteRoomResp(const PMArray<PMMuteRoomResp>& r) override {
    Record("OnMuteRoomResp", [&] {
      // Keeps the room ids alone, in the order of the array, so tests can check that the answer's
      // order is preserved.
      for (int32_t i = 0; i < r.count; ++i)
        mutedRooms.push_back(r.items[i].roomId);
    });
  }
  void OnGetRoomMuteStatusResp(const PMArray<PMGetRoomMuteStatusResp>&) override {
    Record("OnGetRoomMuteStatusResp");
  }
  void OnMuteRoomNotice(const PMMuteRoomNotice&) override { Record("OnMuteRoomNotice"); }
  void OnSetRoomDataResp(const PMSetRoomDataResp&) override { Record("OnSetRoomDataResp"); }
  void OnSetRoomsDataResp(const PMSetRoomsDataResp&) override { Record("OnSetRoomsDataResp"); }
  void OnRoomDataUpdateNotice(const PMRoomDataUpdateNotice&) override {
    Record("OnRoomDataUpdateNotice");
  }
  void OnGetRoomDataResp(const PMGetRoomDataResp&) override { Record("OnGetRoomDataResp"); }
  void OnGetLiveStatisticsResponse(const PMGetLiveStatisticsResponse&) override {
    Record("OnGetLiveStatisticsResponse");
  }
  void OnGetRoomUserListResponse(const PMGetRoomUserListResponse&) override {
    Record("OnGetRoomUserListResponse");
  }
  void OnRoomUserCountNotice(const PMRoomUserCountNotice&) override {
    Record("OnRoomUserCountNotice");
  }
  void OnCDNQulityTestResult(const std::map<std::string, PMCDNQulityTestResult>& r) override {
    Record("OnCDNQulityTestResult", [&] {
      // Replaces the map but adds to the code list below, so a second result would leave the codes
      // of both.
      cdn = r;
      for (const auto& entry : r) {
        for (int32_t i = 0; i < entry.second.errorCodes.count; ++i)
          cdnErrorCodes.push_back(entry.second.errorCodes.items[i]);
      }
    });
  }

 private:
  // The caller must hold the lock. Names are compared whole, so "OnMuteRoomResp" does not count
  // "OnGetRoomMuteStatusResp".
  size_t CountLocked(const std::string& name) {
    size_t n = 0;
    for (const std::string& event : events_)
      n += event == name;
    return n;
  }

  // The common path of the callbacks: hook, then payload, then name, then wake-up. Callbacks whose
  // payload no test reads pass no second argument and record their name alone.
  void Record(const char* name, const std::function<void()>& keep = nullptr) {
    if (onEvent)
      onEvent();
    {
      // Payload and name are stored under one lock, payload first, so a waiter that sees the event
      // also sees its data.
      std::lock_guard<std::mutex> guard(lock_);
      if (keep)
        keep();
      events_.push_back(name);
    }
    // Wakes all waiters, since they may be waiting for different conditions. The lock is already
    // free, so a woken thread can take it at once.
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Threads named as the delivery thread names itself.
inline int DeliveryThreadCount() {
  int count = 0;
  // Linux keeps 15 characters of a thread name, and "::JWTaskCallBac" is exactly 15 long.
  // Comparing with a longer name would never match.
  for (const std::string& name : zarn_testing::ThreadNames())
    count += name == "::JWTaskCallBac";
  return count;
}

// A delivery item that only counts how often the delivery thread ran it.
class CountItem : public JWTaskRespBase {
 public:
  // Keeps a reference, so the counter must outlive the item, which may still sit in the queue
  // after the test has let go of it. The counter is atomic because the delivery thread raises it
  // while the test reads it.
  explicit CountItem(std::atomic<int>& runs) : runs_(runs) {}
  void OnCallback(JWCallBack&) override { ++runs_; }

 private:
  std::atomic<int>& runs_;
};

}  // namespace testing_support
}  // namespace jw_chat

#endif  // QUILLET_TESTS_API_QUILLET_TEST_SUPPORT_H_
