// Relogin after a dropped link or an expired token, the rejoin by join type
// and the resend that waits for the rejoin, and the send-rate refusal.
#include <atomic>
#include <chrono>
#include <mutex>

#include "rooms_fixture.h"

namespace jw_chat {
namespace testing_support {
namespace {

using Server = testing_chat::FakeChatServer;
using Clock = std::chrono::steady_clock;

// Breaks a client's session by a dropped link, an expired token or a kick-out that makes it move,
// and checks that it logs in again by itself. Joined rooms are then joined again with one request
// per join type, and an unanswered priority-1 message is sent again after the last join answer.
// The tests read this order from the frames at the fake server and from the listener's records. A
// second fixture turns on a send limit and checks the refusal.
class ReloginTest : public RoomsTest {
 protected:
  // Messages of priority 1 wait in the send queue for ten seconds.
  Json::Value Settings() override {
    Json::Value settings = RoomsTest::Settings();
    settings["msg_send_retry_enable"] = 1;
    settings["msg_send_timeout"] = 5000;
    return settings;
  }

  void JoinWithType(const std::string& room, int32_t joinType) {
    // The count is read before the request, so the wait is for this join's answer. A failed ASSERT
    // leaves just this helper; the calling test runs on.
    const size_t before = listener_.Count("OnJoinRoomResp");
    ASSERT_EQ(client_->JoinChatRooms(Rooms({room}), joinType), 0);
    ASSERT_TRUE(listener_.WaitForCount("OnJoinRoomResp", before + 1));
  }

  // Sends one priority-1 message that the server does not answer.
  int64_t SendUnanswered() {
    // The silent reaction stays in force after the return, so a test must set other reactions
    // before it drops the link, or the resend gets no answer either. Waiting for the frame makes
    // sure that the message has reached the server before the link goes.
    server_.SetReaction(50, [](const Server::Frame&) {
      Server::Reaction reaction;
      reaction.answer = false;
      return reaction;
    });
    const size_t before = server_.FramesOf(50).size();
    int64_t msgId = 0;
    EXPECT_EQ(client_->SendRoomMessage(Rooms({"A"}), "kept", 1, msgId), 0);
    EXPECT_TRUE(server_.WaitForFrames(50, before + 1, 5000));
    return msgId;
  }
};

TEST_F(ReloginTest, ADroppedLinkRejoinsByJoinTypeAndResendsAfterTheLastJoinAnswer) {
  JoinWithType("A", 0);
  JoinWithType("B", 1);
  JoinWithType("C", 0);
  const int64_t msgId = SendUnanswered();

  // The rejoin's answer for B comes late and reports a failure; the resend
  // must still wait for it.
  std::mutex timesLock;
  Clock::time_point lastJoinAnswerAt{};
  Clock::time_point resentAt{};
  const size_t joinsBefore = server_.FramesOf(31).size();
  // The defaults come first to replace the silent reaction of SendUnanswered; the two special
  // reactions are then set on top.
  server_.UseDefaultReactions();
  server_.SetReaction(31, [&](const Server::Frame& frame) {
    ChatV2Pro::JoinRoom request;
    Server::DecodeBody(frame.plainBody, &request);
    Server::Reaction reaction;
    reaction.answerCmd = 32;
    ChatV2Pro::JoinRoomResp answer;
    // B is the one room joined with type 1, so its rejoin request holds B and nothing else.
    if (request.roomIds == std::vector<std::string>{"B"}) {
      answer.code = 400;
      reaction.delayMs = 200;
    } else {
      for (const std::string& room : request.roomIds) {
        answer.body.results.emplace_back();
        answer.body.results.back().roomId = room;
      }
    }
    reaction.plainBody = Server::EncodeBody(answer);
    // The reactions write the times and the test body reads them, hence the lock. The latest time
    // is kept whichever request comes first: if the one for A and C arrives at 0 ms and the one
    // for B at 5 ms, the values are -1 and 5 + 200 - 1 = 204, and 204 stays.
    std::lock_guard<std::mutex> guard(timesLock);
    // The server counts its delays on a whole-millisecond clock, so a delayed
    // answer may leave up to 1 ms before now + delay.
    lastJoinAnswerAt = std::max(lastJoinAnswerAt, Clock::now() +
                                                      std::chrono::milliseconds(reaction.delayMs) -
                                                      std::chrono::milliseconds(1));
    return reaction;
  });
  server_.SetReaction(50, [&](const Server::Frame& frame) {
    {
      std::lock_guard<std::mutex> guard(timesLock);
      resentAt = Clock::now();
    }
    Server::Reaction reaction;
    reaction.answerCmd = 51;
    ChatV2Pro::SendRoomMessageResp answer;
    answer.body.msgId = 900;
    reaction.plainBody = Server::EncodeBody(answer);
    (void)frame;
    return reaction;
  });

  const size_t loginsBefore = server_.FramesOf(10).size();
  server_.CloseNow();
  ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", 2));
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", 1));

  const auto logins = server_.FramesOf(10);
  ASSERT_EQ(logins.size(), loginsBefore + 1);
  const auto relogin = FrameBody<ChatV2Pro::Login>(logins.back());
  EXPECT_TRUE(relogin.reConnect);
  EXPECT_TRUE(relogin.kickout);

  const auto joins = server_.FramesOf(31);
  // Three joins become two: A and C share a request of type 0, then B follows with type 1.
  ASSERT_EQ(joins.size(), joinsBefore + 2);
  const auto first = FrameBody<ChatV2Pro::JoinRoom>(joins[joinsBefore]);
  const auto second = FrameBody<ChatV2Pro::JoinRoom>(joins[joinsBefore + 1]);
  EXPECT_EQ(first.roomIds, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(first.joinMode, 0);
  EXPECT_EQ(second.roomIds, (std::vector<std::string>{"B"}));
  EXPECT_EQ(second.joinMode, 1);

  {
    std::lock_guard<std::mutex> guard(timesLock);
    EXPECT_GE(resentAt, lastJoinAnswerAt) << "the resend went out before the last join answer";
  }
  // One unanswered frame and one resend. The single callback carries the id returned by the first
  // send as preMsgId, so the caller can match it although the server answered with 900.
  EXPECT_EQ(server_.FramesOf(50).size(), 2u);
  const auto sends = listener_.Read([&] { return listener_.roomSends; });
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].code, 0);
  EXPECT_EQ(sends[0].preMsgId, msgId);
}

TEST_F(ReloginTest, WithoutJoinedRoomsTheResendFollowsTheRelogin) {
  Join({"A"});
  // With the room left there is nothing to rejoin, so a resend that waited for a join answer would
  // never go out.
  ASSERT_EQ(client_->LeaveChatRooms(Rooms({"A"})), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnLeaveRoomResp", 1));
  const int64_t msgId = SendUnanswered();
  server_.UseDefaultReactions();
  const size_t joinsBefore = server_.FramesOf(31).size();
  server_.CloseNow();
  ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", 2));
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", 1));
  const auto sends = listener_.Read([&] { return listener_.roomSends; });
  EXPECT_EQ(sends.at(0).code, 0);
  EXPECT_EQ(sends.at(0).preMsgId, msgId);
  EXPECT_EQ(server_.FramesOf(31).size(), joinsBefore);
}

TEST_F(ReloginTest, AnExpiredTokenMovesTheLinkAndLogsInAgain) {
  // One access address only: the switch hands the kit the address it has.
  ASSERT_EQ(client_->Logout(""), 0);
  const int connectionsBefore = server_.ConnectionCount();
  const size_t loginsBefore = server_.FramesOf(10).size();
  // One code is queued, so the first login is refused and the one after it gets the normal answer.
  server_.QueueLoginCodes({ChatV2Pro::CodeErrTokenExpire});
  ASSERT_EQ(client_->Login("user", kRoomsPassword), 0);
  // The refusal gives the listener no response of its own. The two counted are the fixture's login
  // and the successful relogin, while the server sees two new login frames.
  ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", 2));
  const auto logins = listener_.Read([&] { return listener_.logins; });
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].code, 0);
  const auto frames = server_.FramesOf(10);
  ASSERT_EQ(frames.size(), loginsBefore + 2);
  EXPECT_FALSE(FrameBody<ChatV2Pro::Login>(frames[loginsBefore]).reConnect);
  EXPECT_TRUE(FrameBody<ChatV2Pro::Login>(frames[loginsBefore + 1]).reConnect);
  EXPECT_GE(server_.ConnectionCount(), connectionsBefore + 2);
  EXPECT_TRUE(reports_.WaitForMatching({"CodeErrTokenExpire"}, 1));
  EXPECT_EQ(ZariWrapper::GetInstance()->Session().State(), ZariWrapper::kLoggedIn);
}

TEST_F(ReloginTest, AMovingKickOutDropsTheLinkAndLogsInAgain) {
  struct Case {
    int32_t code;
    int refreshes;  // background dispatch refreshes it starts
  };
  // Both codes lead to a relogin without a notice to the listener; 300 also starts one refresh,
  // 303 none.
  const Case kCases[] = {{303, 0}, {300, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    ZariWrapper* engine = ZariWrapper::GetInstance();
    // The same call comes before both readings of the counter, so that a case does not pick up a
    // refresh that belongs to the one before.
    engine->gslbLoopStop();
    const int refreshesBefore = engine->GslbRefreshCount();
    const size_t loginsBefore = listener_.Count("OnLoginResp");
    const size_t framesBefore = server_.FramesOf(10).size();
    ChatV2Pro::Kickout moved;
    moved.code = c.code;
    ASSERT_TRUE(Push(100, 0, moved));
    ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", loginsBefore + 1));
    const auto frames = server_.FramesOf(10);
    ASSERT_EQ(frames.size(), framesBefore + 1);
    EXPECT_TRUE(FrameBody<ChatV2Pro::Login>(frames.back()).reConnect);
    EXPECT_EQ(listener_.Count("OnKickoutNotice"), 0u);
    engine->gslbLoopStop();
    EXPECT_EQ(engine->GslbRefreshCount() - refreshesBefore, c.refreshes);
  }
}

class RateLimitedTest : public RoomsTest {
 protected:
  Json::Value Settings() override {
    Json::Value settings = RoomsTest::Settings();
    settings["msg_send_limit_enable"] = 1;
    Json::Value limiter(Json::objectValue);
    // One priority-2 message is allowed per interval: "first" uses it up, "second" gets 14, and
    // "third" goes through because it has priority 1.
    limiter["priority"] = 2;
    limiter["interval"] = 60000;
    limiter["count"] = 1;
    // Appending turns a null value into an array, so the setting need not exist beforehand.
    settings["msg_send_frequency"].append(limiter);
    return settings;
  }
};

TEST_F(RateLimitedTest, ARefusedSendReturns14AndSendsNothing) {
  Join({"A"});
  int64_t msgId = 0;
  ASSERT_EQ(client_->SendRoomMessage(Rooms({"A"}), "first", 2, msgId), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", 1));
  int64_t refused = 0;
  EXPECT_EQ(client_->SendRoomMessage(Rooms({"A"}), "second", 2, refused), 14);
  // A send of another priority proves the refused one never left.
  int64_t free = 0;
  ASSERT_EQ(client_->SendRoomMessage(Rooms({"A"}), "third", 1, free), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", 2));
  const auto frames = server_.FramesOf(50);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(FrameBody<ChatV2Pro::SendRoomMessage>(frames[1]).content, "third");
}

}  // namespace
}  // namespace testing_support
}  // namespace jw_chat
