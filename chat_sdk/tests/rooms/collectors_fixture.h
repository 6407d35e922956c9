// What the tests of the two-stage answers share: wire messages and notices,
// a server reaction that answers and then pushes, and the fixtures that read
// the listener's results over the fake chat server or on the fake clock.
#ifndef QUILLET_TESTS_ROOMS_COLLECTORS_FIXTURE_H_
#define QUILLET_TESTS_ROOMS_COLLECTORS_FIXTURE_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/base64.h"
#include "proto/ChatV2ProTrace.h"
#include "rooms_fixture.h"
#include "task/GetLiveStatisticsTask.h"
#include "task/GetRoomBatchHistoryBinMessageTask.h"
#include "task/GetRoomHistoryBinaryMessageTask.h"

namespace jw_chat {
namespace testing_support {

using Server = testing_chat::FakeChatServer;

// Each value becomes one byte, zeros included: push_back does not stop at a NUL, so Bytes({65, 0,
// 66}) is three bytes long. Values above 127 fit as well, which a char literal list would reject
// as narrowing.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values)
    bytes.push_back(static_cast<char>(v));
  return bytes;
}

// Takes the raw content and encodes it here, so callers pass "abc" and the wire carries "YWJj";
// passing text already in base64 would encode it twice. The room is fixed to "room7", also when
// the message goes into a BatchNotice for another room.
inline ChatV2Pro::RecvRoomBinMessage WireMessage(const std::string& msgId, const std::string& content) {
  ChatV2Pro::RecvRoomBinMessage msg;
  msg.msgId = msgId;
  msg.roomId = "room7";
  msg.content = platform::base::Base64Encode(content);
  return msg;
}

// The trace id sits on the notice itself, whereas HistoryAnswer puts it in the body; a test that
// pairs the two passes the same id to both.
inline ChatV2Pro::GetRoomHistoryBinMessageNotice HistoryNotice(
    const std::string& traceId,
    bool isEnd,
    const std::vector<ChatV2Pro::RecvRoomBinMessage>& msgs) {
  ChatV2Pro::GetRoomHistoryBinMessageNotice notice;
  notice.traceId = traceId;
  notice.isEnd = isEnd;
  notice.msgs = msgs;
  return notice;
}

// Here the trace id, end flag and data lie in the body, and only the code is outside it.
inline ChatV2Pro::GetStatisticsNotice StatisticsNotice(const std::string& traceId,
                                                bool isEnd,
                                                const std::map<std::string, std::string>& data,
                                                int32_t code = 0) {
  ChatV2Pro::GetStatisticsNotice notice;
  notice.code = code;
  notice.body.traceId = traceId;
  notice.body.isEnd = isEnd;
  notice.body.data = data;
  return notice;
}

// Answers `cmd` with `answer`, then pushes the notices right behind it. The
// bodies are encoded here, so a large notice does not hold the answer back
// past the task's time-out.
template <typename Answer, typename Notice>
Server::Reactor AnswerThenPush(uint32_t answerCmd,
                               const Answer& answer,
                               uint32_t noticeCmd,
                               const std::vector<Notice>& notices) {
  // Held by shared_ptr so that copies of the returned reactor share one set of encoded bodies.
  auto reaction = std::make_shared<Server::Reaction>();
  reaction->answerCmd = answerCmd;
  reaction->plainBody = Server::EncodeBody(answer);
  // Pushes keep the order of `notices`, so a test sets the order of its parts, and where the end
  // flag falls, by the vector alone.
  for (const Notice& notice : notices)
    reaction->pushes.push_back({noticeCmd, 0, Server::EncodeBody(notice)});
  // The request frame is ignored and a copy is returned, so each call gives the same answer and
  // pushes; trace ids must be settled before the reactor is built.
  return [reaction](const Server::Frame&) { return *reaction; };
}

inline ChatV2Pro::GetRoomHistoryBinMessageResp HistoryAnswer(const std::string& traceId,
                                                      int32_t code = 0) {
  ChatV2Pro::GetRoomHistoryBinMessageResp answer;
  answer.code = code;
  answer.body.traceId = traceId;
  return answer;
}

// One notice holds the messages of one room, so a batch over two rooms takes at least two notices
// under the same trace id.
inline ChatV2Pro::GetRoomBatchHistoryBinMessageNotice BatchNotice(
    const std::string& traceId,
    const std::string& roomId,
    bool isEnd,
    const std::vector<ChatV2Pro::RecvRoomBinMessage>& msgs) {
  ChatV2Pro::GetRoomBatchHistoryBinMessageNotice notice;
  notice.traceId = traceId;
  notice.roomId = roomId;
  notice.isEnd = isEnd;
  notice.msgs = msgs;
  return notice;
}

inline ChatV2Pro::GetRoomBatchHistoryBinMessageResp BatchAnswer(const std::string& traceId) {
  ChatV2Pro::GetRoomBatchHistoryBinMessageResp answer;
  answer.body.traceId = traceId;
  return answer;
}

// Each pair is a room id and its order flag; the sequence and any duplicates are passed on as
// given.
inline PMArray<PMBatchRoomHistoryBinaryMsgInfo> BatchRooms(
    const std::vector<std::pair<std::string, bool>>& rooms) {
  PMArray<PMBatchRoomHistoryBinaryMsgInfo> array;
  for (const auto& room : rooms) {
    PMBatchRoomHistoryBinaryMsgInfo info;
    info.roomId = room.first;
    info.order = room.second;
    array.append(info);
  }
  return array;
}

class CollectorsTest : public RoomsTest {
 protected:
  // Returns a copy taken at the time of the call: results that arrive later do not show in it, so
  // wait for them first and then read.
  std::vector<PayloadListener::BinaryHistory> Histories() {
    return listener_.Read([&] { return listener_.binaryHistories; });
  }
  std::vector<PMChatClientListener::PMGetLiveStatisticsResponse> Statistics() {
    return listener_.Read([&] { return listener_.statistics; });
  }
};

// The collectors called directly, on the fake chat clock.
class CollectorClockTest : public CollectorsTest {
 protected:
  static ChatV2Pro::GetRoomHistoryBinMessage Request(const std::string& room) {
    ChatV2Pro::GetRoomHistoryBinMessage request;
    request.roomId = room;
    return request;
  }
  // As a member of the fixture it is set after the RoomsTest base is constructed and gone before
  // that base is destroyed; each test gets a new one, starting from the same time.
  ScopedChatClock clock_{1800000000000};
};

}  // namespace testing_support
}  // namespace jw_chat

#endif  // QUILLET_TESTS_ROOMS_COLLECTORS_FIXTURE_H_
