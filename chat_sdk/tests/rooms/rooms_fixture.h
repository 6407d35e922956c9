// A logged-in client over the fake chat server on 127.0.0.1, driven through
// the PMChatClient API, with a listener that keeps the payloads the room and
// message tests read.
#ifndef QUILLET_TESTS_ROOMS_ROOMS_FIXTURE_H_
#define QUILLET_TESTS_ROOMS_ROOMS_FIXTURE_H_

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "../api/quillet_seams.h"
#include "../api/quillet_test_support.h"
#include "../api/test_access_queries.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "chat_server/chat_server.h"
#include "jw_chat/PMChatClient.h"
#include "longlink/longlink_kit.h"
#include "proto/ChatV2Pro.h"
#include "testing/support/process_probe.h"
#include "platform/base/json.h"

namespace jw_chat {
namespace testing_support {

constexpr char kRoomsPassword[] = "Secr3tPassw0rd";

// Keeps the payloads of the room and message callbacks.
class PayloadListener : public RecordingListener {
 public:
  std::vector<PMJoinRoomResp> joins;
  std::vector<PMLeaveRoomResp> leaves;
  std::vector<PMSendRoomMessageResp> roomSends;
  std::vector<PMSendPeerMessageResp> peerSends;
  std::vector<PMRoomChatMessage> roomMessages;
  std::vector<PMPeerChatMessage> peerMessages;
  std::vector<PMRoomBinaryMessage> binaryMessages;
  std::vector<std::vector<PMRoomChatMessage>> histories;
  std::vector<int32_t> historyCodes;
  std::vector<PMKickoutNotice> kickouts;
  std::vector<PMSetRoomDataResp> roomDataWrites;
  std::vector<PMSetRoomsDataResp> batchWrites;
  std::vector<PMGetRoomDataResp> roomDataReads;
  std::vector<std::vector<PMMuteRoomResp>> mutes;
  std::vector<std::vector<PMGetRoomMuteStatusResp>> muteStates;
  std::vector<PMGetRoomUserListResponse> userLists;
  std::vector<PMGetLiveStatisticsResponse> statistics;
  // The entries of each user-count notice, the rooms of each logout notice
  // and the members of each pushed user list.
  std::vector<size_t> countNotices;
  std::vector<size_t> logoutRooms;
  std::vector<size_t> pushedUserLists;
  // The entries of each room-data notice.
  std::vector<size_t> roomDataNotices;
  // The room of each leave notice.
  std::vector<std::string> leaveNotices;
  // A binary history with its messages' contents copied out.
  struct BinaryHistory {
    int32_t code = 0;
    std::string info;
    bool order = false;
    std::string dbKey;
    int64_t traceId = 0;
    std::vector<std::string> contents;
    std::vector<int64_t> msgIds;
  };
  std::vector<BinaryHistory> binaryHistories;
  struct BatchHistory {
    int32_t code = 0;
    std::string info;
    int64_t traceId = 0;
    std::vector<BinaryHistory> groups;
  };
  std::vector<BatchHistory> batchHistories;
  struct BinarySend {
    int32_t code = 0;
    std::string info;
    int64_t msgId = 0;
    int64_t requestKeyMsgId = 0;
    int64_t keyMsgId = 0;
    std::vector<std::string> resultRooms;
    std::vector<std::string> roomIds;
  };
  std::vector<BinarySend> binarySends;

  void OnJoinRoomResp(const PMJoinRoomResp& r) override {
    Keep([&] { joins.push_back(r); });
    RecordingListener::OnJoinRoomResp(r);
  }
  void OnLeaveRoomResp(const PMLeaveRoomResp& r) override {
    Keep([&] { leaves.push_back(r); });
    RecordingListener::OnLeaveRoomResp(r);
  }
  void OnSendRoomMessageResp(const PMSendRoomMessageResp& r) override {
    Keep([&] { roomSends.push_back(r); });
    RecordingListener::OnSendRoomMessageResp(r);
  }
  void OnSendPeerMessageResp(const PMSendPeerMessageResp& r) override {
    Keep([&] { peerSends.push_back(r); });
    RecordingListener::OnSendPeerMessageResp(r);
  }
  void OnRoomChatMessage(const PMRoomChatMessage& r) override {
    Keep([&] { roomMessages.push_back(r); });
    RecordingListener::OnRoomChatMessage(r);
  }
  void OnPeerChatMessage(const PMPeerChatMessage& r) override {
    Keep([&] { peerMessages.push_back(r); });
    RecordingListener::OnPeerChatMessage(r);
  }
  void OnRoomBinaryMessage(const PMRoomBinaryMessage& r) override {
    Keep([&] {
      PMRoomBinaryMessage copy = r;
      copy.content = nullptr;
      binaryMessages.push_back(copy);
    });
    RecordingListener::OnRoomBinaryMessage(r);
  }
  void OnRoomHistoryMessages(const PMRoomHistoryMessages& r) override {
    Keep([&] {
      std::vector<PMRoomChatMessage> messages;
      for (int32_t i = 0; i < r.messages.count; ++i)
        messages.push_back(r.messages.items[i]);
      histories.push_back(messages);
      historyCodes.push_back(r.code);
    });
    RecordingListener::OnRoomHistoryMessages(r);
  }
  void OnSetRoomDataResp(const PMSetRoomDataResp& r) override {
    Keep([&] { roomDataWrites.push_back(r); });
    RecordingListener::OnSetRoomDataResp(r);
  }
  void OnSetRoomsDataResp(const PMSetRoomsDataResp& r) override {
    Keep([&] { batchWrites.push_back(r); });
    RecordingListener::OnSetRoomsDataResp(r);
  }
  void OnGetRoomDataResp(const PMGetRoomDataResp& r) override {
    Keep([&] { roomDataReads.push_back(r); });
    RecordingListener::OnGetRoomDataResp(r);
  }
  void OnMuteRoomResp(const PMArray<PMMuteRoomResp>& r) override {
    Keep([&] { mutes.push_back(std::vector<PMMuteRoomResp>(r.items, r.items + r.count)); });
    RecordingListener::OnMuteRoomResp(r);
  }
  void OnGetRoomMuteStatusResp(const PMArray<PMGetRoomMuteStatusResp>& r) override {
    Keep([&] {
      muteStates.push_back(std::vector<PMGetRoomMuteStatusResp>(r.items, r.items + r.count));
    });
    RecordingListener::OnGetRoomMuteStatusResp(r);
  }
  void OnGetRoomUserListResponse(const PMGetRoomUserListResponse& r) override {
    Keep([&] { userLists.push_back(r); });
    RecordingListener::OnGetRoomUserListResponse(r);
  }
  void OnGetLiveStatisticsResponse(const PMGetLiveStatisticsResponse& r) override {
    Keep([&] { statistics.push_back(r); });
    RecordingListener::OnGetLiveStatisticsResponse(r);
  }
  static BinaryHistory Copy(const PMRoomHistoryBinaryMessages& r) {
    BinaryHistory history;
    history.code = r.code;
    history.info = r.info;
    history.order = r.order;
    history.dbKey = r.dbKey;
    history.traceId = r.traceId;
    for (int32_t i = 0; i < r.messages.count; ++i) {
      const auto& m = r.messages.items[i];
      history.contents.push_back(m.content ? std::string(m.content, m.length) : std::string());
      history.msgIds.push_back(m.msgId);
    }
    return history;
  }
  void OnRoomHistoryBinaryMessages(const PMRoomHistoryBinaryMessages& r) override {
    Keep([&] { binaryHistories.push_back(Copy(r)); });
    RecordingListener::OnRoomHistoryBinaryMessages(r);
  }
  void OnGetRoomBatchHistoryBinaryMsgResp(const PMGetRoomBatchHistoryBinaryMsgResp& r) override {
    Keep([&] {
      BatchHistory batch;
      batch.code = r.code;
      batch.info = r.info;
      batch.traceId = r.traceId;
      for (int32_t g = 0; g < r.groups.count; ++g)
        batch.groups.push_back(Copy(r.groups.items[g]));
      batchHistories.push_back(batch);
    });
    RecordingListener::OnGetRoomBatchHistoryBinaryMsgResp(r);
  }
  void OnSendRoomBinaryMessageResp(const PMSendRoomBinaryMessageResp& r) override {
    Keep([&] {
      BinarySend send;
      send.code = r.code;
      send.info = r.info;
      send.msgId = r.msgId;
      send.requestKeyMsgId = r.requestKeyMsgId;
      send.keyMsgId = r.keyMsgId;
      for (int32_t i = 0; i < r.results.count; ++i)
        send.resultRooms.push_back(r.results.items[i].id);
      for (int32_t i = 0; i < r.roomIds.count; ++i)
        send.roomIds.push_back(r.roomIds.items[i]);
      binarySends.push_back(send);
    });
    RecordingListener::OnSendRoomBinaryMessageResp(r);
  }
  void OnRoomUserCountNotice(const PMRoomUserCountNotice& r) override {
    Keep([&] { countNotices.push_back(r.counts.size()); });
    RecordingListener::OnRoomUserCountNotice(r);
  }
  void OnRoomUserList(const PMRoomUserList& r) override {
    Keep([&] { pushedUserLists.push_back(static_cast<size_t>(r.users.count)); });
    RecordingListener::OnRoomUserList(r);
  }
  void OnRoomDataUpdateNotice(const PMRoomDataUpdateNotice& r) override {
    Keep([&] { roomDataNotices.push_back(r.data.size()); });
    RecordingListener::OnRoomDataUpdateNotice(r);
  }
  void OnLeaveRoomNotice(const PMLeaveRoomNotice& r) override {
    Keep([&] { leaveNotices.push_back(r.roomId); });
    RecordingListener::OnLeaveRoomNotice(r);
  }
  void OnLogoutNotice(const PMLogoutNotice& r) override {
    Keep([&] { logoutRooms.push_back(static_cast<size_t>(r.roomIds.count)); });
    RecordingListener::OnLogoutNotice(r);
  }
  void OnKickoutNotice(const PMKickoutNotice& r) override {
    Keep([&] { kickouts.push_back(r); });
    RecordingListener::OnKickoutNotice(r);
  }

  template <typename F>
  auto Read(F f) {
    std::lock_guard<std::mutex> guard(payloadLock_);
    return f();
  }

 private:
  void Keep(const std::function<void()>& keep) {
    std::lock_guard<std::mutex> guard(payloadLock_);
    keep();
  }
  std::mutex payloadLock_;
};

inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline PMArray<std::string> Rooms(const std::vector<std::string>& rooms) {
  PMArray<std::string> array;
  for (const std::string& room : rooms)
    array.append(room);
  return array;
}

inline Json::Value ParseReport(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

class RoomsTest : public ::testing::Test {
 protected:
  // Short timings: a message lifetime of 2 × 100 ms, pull waits of 50 and 200.
  virtual Json::Value Settings() {
    Json::Value settings(Json::objectValue);
    settings["msg_send_retry"] = 2;
    settings["msg_send_timeout"] = 100;
    settings["msg_pull_waittime"] = 50;
    settings["msg_pull_timeout"] = 200;
    return settings;
  }

  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    server_.SetPassword(kRoomsPassword);
    server_.SetLoginAnswer(0, "ok", 1);
    server_.UseDefaultReactions();
    base_chat::stn::KitSettings kit;
    kit.connect_timeout_ms = 1000;
    kit.reconnect_delay_ms = 50;
    base_chat::DefaultKit().SetSettings(kit);
    base_chat::DefaultKit().SetNetworkProbe([] { return true; });
    folder_ = std::filesystem::temp_directory_path() /
              ("quillet_rooms_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    threads_before_client_ = ThreadCount();
    client_ = PMChatClientFactory::GetInstance();
    client_->SetListener(&listener_);
    ZariWrapper::GetInstance()->SetAccessQuery(std::make_shared<FixedAccessQuery>(
        0, "", std::vector<AccessAddr>{AccessAddr{"127.0.0.1", server_.port()}}, "token"));
    ZariWrapper::GetInstance()->parseSdkConfig(Current());
    ASSERT_EQ(client_->Init("app", "key", folder_.string(), 1), 0);
    PMLiveInfo info;
    info.nickname = "me";
    info.liveId = "live";
    ASSERT_EQ(client_->SetLiveInfo(info), 0);
    ASSERT_NO_FATAL_FAILURE(LogIn(1));
    ASSERT_EQ(listener_.ReadRecorded([&] { return listener_.logins.at(0).code; }), 0);
  }

  // Logs in and waits for the listener's |answers|-th login answer. A login
  // is a task with the message lifetime of the settings; the short one of
  // Settings() is for the messages a test leaves unanswered, and a slow
  // machine (a sanitizer build in a full run) may take longer than that to
  // answer a login, so the login runs under the default lifetime.
  void LogIn(size_t answers) {
    Json::Value settings = Current();
    if (!withoutLifetime_) {
      settings.removeMember("msg_send_retry");
      settings.removeMember("msg_send_timeout");
    }
    ZariWrapper::GetInstance()->parseSdkConfig(settings);
    ASSERT_EQ(client_->Login("user", kRoomsPassword), 0);
    ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", answers, AnswerWait()));
    ZariWrapper::GetInstance()->parseSdkConfig(Current());
  }

  // For the requests whose answers are of a hundred megabytes: the answer's
  // crossing and measuring on a loaded machine (a sanitizer build in a full
  // run) take longer than any lifetime a test could give the request, which
  // then ends in its time-out instead of the answer checked. What such a case
  // checks is the answer, so its requests run without a lifetime, and the
  // waits for their answers only catch a hang.
  void WithoutLifetime() {
    withoutLifetime_ = true;
    ZariWrapper::GetInstance()->parseSdkConfig(Current());
  }
  std::chrono::milliseconds AnswerWait() const {
    return withoutLifetime_ ? std::chrono::minutes(3) : std::chrono::seconds(10);
  }
  // Settings(), with no lifetime for a request once WithoutLifetime() is
  // called (a time-out of 0 sets none).
  Json::Value Current() {
    Json::Value settings = Settings();
    if (withoutLifetime_)
      settings["msg_send_timeout"] = 0;
    return settings;
  }

  void TearDown() override {
    PMChatClientFactory::ReleaseInstance();
    server_.Stop();
    ZariWrapper::GetInstance()->parseSdkConfig(Json::Value(Json::objectValue));
    std::filesystem::remove_all(folder_);
  }

  // Joins the rooms and waits for their answers.
  void Join(const std::vector<std::string>& rooms) {
    const size_t before = listener_.Count("OnJoinRoomResp");
    ASSERT_EQ(client_->JoinChatRooms(Rooms(rooms), 1), 0);
    ASSERT_TRUE(listener_.WaitForCount("OnJoinRoomResp", before + rooms.size()));
  }

  template <typename S>
  bool Push(uint32_t cmd, uint32_t seq, const S& body) {
    return server_.Push(cmd, seq, testing_chat::FakeChatServer::EncodeBody(body), true);
  }

  // Pushes a leave notice for a room of its own that the client is not in,
  // which changes nothing but gives one callback, and waits for it: every
  // callback of an earlier push has been delivered by then. The bound only
  // catches a hang: an earlier push may be a notice of a hundred megabytes,
  // which a sanitizer build on a loaded machine reads and measures for tens
  // of seconds.
  void Sentinel() {
    ChatV2Pro::LeaveRoomNotice notice;
    notice.roomId = "sentinel " + std::to_string(++sentinels_);
    ASSERT_TRUE(Push(42, 0, notice));
    ASSERT_TRUE(WaitUntil(
        [&] {
          return listener_.Read([&] {
            return !listener_.leaveNotices.empty() &&
                   listener_.leaveNotices.back() == notice.roomId;
          });
        },
        std::chrono::minutes(3)));
  }

  template <typename S>
  S FrameBody(const testing_chat::FakeChatServer::Frame& frame) {
    S decoded;
    EXPECT_TRUE(testing_chat::FakeChatServer::DecodeBody(frame.plainBody, &decoded));
    return decoded;
  }

  static ChatV2Pro::RecvRoomMessage RoomMessage(const std::string& room,
                                                const std::string& sender,
                                                int32_t priority,
                                                int64_t msgId,
                                                int64_t seq = 0,
                                                int64_t prev = 0) {
    ChatV2Pro::RecvRoomMessage msg;
    msg.priority = priority;
    msg.msgId = msgId;
    msg.timestamp = 77;
    msg.roomId = room;
    msg.from.nickname = sender;
    msg.from.jwId = sender + "-id";
    msg.content = "text " + std::to_string(msgId);
    msg.unitSeqId = seq;
    msg.unitPrevSeqId = prev;
    return msg;
  }

  testing_chat::FakeChatServer server_;
  std::filesystem::path folder_;
  // Threads of this process; the fake server's run from before the client.
  static int ThreadCount() { return zarn_testing::ThreadCount(); }

  PMChatClient* client_ = nullptr;
  int threads_before_client_ = 0;
  size_t sentinels_ = 0;
  bool withoutLifetime_ = false;
  PayloadListener listener_;
  ScopedReportRecorder reports_;
  LogCapture log_;
};

// Answers every request of a command with `answerCmd` and the given body bytes.
inline testing_chat::FakeChatServer::Reactor Answer(uint32_t answerCmd, const std::string& body) {
  return [answerCmd, body](const testing_chat::FakeChatServer::Frame&) {
    testing_chat::FakeChatServer::Reaction reaction;
    reaction.answerCmd = answerCmd;
    reaction.plainBody = body;
    return reaction;
  };
}

// Each request waits for its answer: a lifetime of 2 x 100 ms would make a
// slow machine (a sanitizer build in a full run) fail the request before the
// answer came. A request left unanswered ends after the 5 s lifetime, within
// the listener's wait.
class RoomTasksTest : public RoomsTest {
 protected:
  Json::Value Settings() override {
    Json::Value settings = RoomsTest::Settings();
    settings["msg_send_timeout"] = 2500;
    return settings;
  }
};

}  // namespace testing_support
}  // namespace jw_chat

#endif  // QUILLET_TESTS_ROOMS_ROOMS_FIXTURE_H_
