// Binary room messages: the request as built once, the answer's results and
// unnamed rooms, the send report and the one callback of every message.
#include <string>
#include <vector>

#include "MsgSender.h"
#include "proto/ChatV2ProRoomBin.h"
#include "rooms_fixture.h"

namespace jw_chat {
namespace testing_support {
namespace {

using Server = testing_chat::FakeChatServer;

// Makes a server reaction that answers a binary send with command 91. The lambda copies msgId and
// results, because the server runs it later, when a frame arrives and the caller's temporaries are
// gone.
Server::Reactor BinaryAnswer(const std::string& msgId,
                             const std::vector<std::pair<std::string, int32_t>>& results) {
  return [=](const Server::Frame&) {
    Server::Reaction reaction;
    reaction.answerCmd = 91;
    ChatV2Pro::SendRoomBinMessageResp answer;
    answer.body.msgId = msgId;
    answer.body.timestamp = 5;
    for (const auto& result : results) {
      answer.body.results.emplace_back();
      answer.body.results.back().roomId = result.first;
      answer.body.results.back().code = result.second;
    }
    reaction.plainBody = Server::EncodeBody(answer);
    return reaction;
  };
}

class BinarySendTest : public RoomsTest {
 protected:
  Json::Value Settings() override {
    Json::Value settings = RoomsTest::Settings();
    settings["report_binary_log_enable"] = 1;
    return settings;
  }
  // Returns a copy of the sends, so a test checks a snapshot and not a list that later callbacks
  // may still extend.
  std::vector<PayloadListener::BinarySend> Sends() {
    return listener_.Read([&] { return listener_.binarySends; });
  }
};

TEST_F(BinarySendTest, TheAnswerNamesItsRoomsAndTheRestArePending) {
  // The answer names "a" with success and "c" with 509, although "c" was never requested; "b" was
  // requested but is left out. Both differences have to show in the callback.
  server_.SetReaction(90, BinaryAnswer("900", {{"a", 0}, {"c", 509}}));
  const char data[] = {0, 1, 2};
  int64_t msgId = 0;
  ASSERT_EQ(client_->SendRoomBinaryMessage(Rooms({"b", "a", "b"}), "k", -7, data, 3, msgId), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomBinaryMessageResp", 1));
  const auto request = FrameBody<ChatV2Pro::SendRoomBinMessage>(server_.FramesOf(90).at(0));
  // The wire request keeps the caller's order and its duplicate "b"; duplicates are dropped only
  // in the callback's roomIds below.
  EXPECT_EQ(request.roomIds, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(request.keyMsgId, "-7");
  // Base64 of the bytes 0, 1, 2: the 24 bits split into 0, 0, 4, 2, which are the letters A, A, E,
  // C. The leading zero byte shows that the length, not a terminator, bounds the data.
  EXPECT_EQ(request.content, "AAEC");
  EXPECT_EQ(request.clientMsgId, msgId);
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].code, 0);
  EXPECT_EQ(sends[0].msgId, 900);
  // msgId is the server's 900, while requestKeyMsgId is the id the send call handed out, by which
  // a caller matches callback to call.
  EXPECT_EQ(sends[0].requestKeyMsgId, msgId);
  EXPECT_EQ(sends[0].keyMsgId, -7);
  EXPECT_EQ(sends[0].resultRooms, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(sends[0].roomIds, (std::vector<std::string>{"b"}));
  ASSERT_TRUE(reports_.WaitForMatching({"\"action\":\"SendRoomBinaryMessage\"",
                                        "\"msg_id\":\"900\"", "\"key_msg_id\":\"-7\""},
                                       1));
}

TEST_F(BinarySendTest, ContentOfZeroToThreeBytesIsPaddedAndAnEmptyOneStillWritten) {
  struct Case {
    std::string bytes;
    bool nullData;
    std::string text;
  };
  // Null data with size 0 must behave like a non-null empty buffer. One byte 'a' (0x61) gives the
  // six-bit groups 24 and 16, so "YQ" and two padding signs.
  const Case kCases[] = {{"", true, ""}, {"", false, ""}, {"a", false, "YQ=="},
                         {"ab", false, "YWI="}, {"abc", false, "YWJj"}};
  server_.SetReaction(90, BinaryAnswer("1", {}));
  size_t sent = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    int64_t msgId = 0;
    ASSERT_EQ(client_->SendRoomBinaryMessage(Rooms({"a"}), "k", 0,
                                             c.nullData ? nullptr : c.bytes.data(),
                                             static_cast<uint32_t>(c.bytes.size()), msgId),
              0);
    // Waiting for this case's callback before the next send makes the last frame of command 90 the
    // one this case produced.
    ASSERT_TRUE(listener_.WaitForCount("OnSendRoomBinaryMessageResp", ++sent));
    const auto request = FrameBody<ChatV2Pro::SendRoomBinMessage>(server_.FramesOf(90).back());
    EXPECT_EQ(request.content, c.text);
  }
}

class RetriedBinarySendTest : public BinarySendTest {
 protected:
  Json::Value Settings() override {
    Json::Value settings = BinarySendTest::Settings();
    settings["msg_send_retry_enable"] = 1;
    return settings;
  }
};

TEST_F(RetriedBinarySendTest, AnUnansweredOlderMessageEndsByItsOwnTimeOut) {
  // The older message is never answered; the newer one is at once.
  std::atomic<int> seen{0};
  server_.SetReaction(90, [&](const Server::Frame& frame) {
    Server::Reaction reaction = BinaryAnswer("2", {})(frame);
    // The counter goes by frames, not by messages: the first frame of command 90 stays unanswered
    // and each later one is answered.
    reaction.answer = seen++ != 0;
    return reaction;
  });
  int64_t older = 0;
  int64_t newer = 0;
  ASSERT_EQ(client_->SendRoomBinaryMessage(Rooms({"a"}), "k", 1, "x", 1, older), 0);
  // The older frame must have reached the server before the newer message is sent, or the newer
  // one could take the unanswered first place.
  ASSERT_TRUE(server_.WaitForFrames(90, 1, 5000));
  ASSERT_EQ(client_->SendRoomBinaryMessage(Rooms({"a"}), "k", 2, "y", 1, newer), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomBinaryMessageResp", 2));
  const auto sends = Sends();
  ASSERT_EQ(sends.size(), 2u);
  // Callbacks come in order of completion, so the newer message is reported before the older one
  // that had to time out.
  EXPECT_EQ(sends[0].requestKeyMsgId, newer);
  EXPECT_EQ(sends[0].code, 0);
  EXPECT_EQ(sends[1].requestKeyMsgId, older);
  EXPECT_EQ(sends[1].code, 100);
  EXPECT_EQ(sends[1].info, "error_type: 0 error_code: 0");
  // Neither the answered nor the timed-out message may stay in the sender's table.
  EXPECT_EQ(ZariWrapper::GetInstance()->GetMsgSender()->PendingCount(), 0u);
  // Reports for both, the failed one included.
  ASSERT_TRUE(reports_.WaitForMatching({"\"action\":\"SendRoomBinaryMessage\""}, 2));
}

}  // namespace
}  // namespace testing_support
}  // namespace jw_chat
