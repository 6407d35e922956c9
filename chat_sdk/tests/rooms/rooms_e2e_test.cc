// Rooms, sends, the send queue, receiving, history, kick-outs and logout over
// the fake chat server, through the PMChatClient API.
#include "rooms_fixture.h"

#include <memory>

#include "JWTaskCallBack.h"
#include "MsgSender.h"

namespace jw_chat {
namespace testing_support {
namespace {

using Server = testing_chat::FakeChatServer;

// The answer carries code 7 overall but a result for A alone. A therefore reports its own code 0
// and "welcome", while B, which has no result, falls back to the answer's code 7 with an empty
// info. The callbacks follow the order of the request.
TEST_F(RoomsTest, JoinAnswersEveryRoomAndNoticesFollow) {
  // The answer names only A.
  server_.SetReaction(31, [](const Server::Frame&) {
    Server::Reaction reaction;
    reaction.answerCmd = 32;
    ChatV2Pro::JoinRoomResp answer;
    answer.code = 7;
    ChatV2Pro::RoomResult a;
    a.roomId = "A";
    a.code = 0;
    a.message = "welcome";
    answer.body.results.push_back(a);
    reaction.plainBody = Server::EncodeBody(answer);
    return reaction;
  });
  Join({"A", "B"});
  // There is no wait between Join and this read, so the test relies on Join returning after both
  // rooms have been answered.
  const auto joins = listener_.Read([&] { return listener_.joins; });
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].roomId, "A");
  EXPECT_EQ(joins[0].code, 0);
  EXPECT_EQ(joins[0].info, "welcome");
  EXPECT_EQ(joins[1].roomId, "B");
  EXPECT_EQ(joins[1].code, 7);
  EXPECT_EQ(joins[1].info, "");
  EXPECT_EQ(joins[1].user.nickname, "me");
  // Reports split by outcome as well: the room that got code 0 is reported with 699, the one that
  // got 7 with 611. The request itself is reported once, as 610, with both rooms joined by a
  // comma.
  EXPECT_TRUE(reports_.WaitForMatching({"\"code\":699", "\"from\":\"A\""}, 1));
  EXPECT_TRUE(reports_.WaitForMatching({"\"code\":611", "\"from\":\"B\"", "OnJoinRoomResponse"}, 1));
  EXPECT_EQ(reports_.Matching({"\"action\":\"JoinChatRooms\"", "\"to\":\"A,B\"", "610"}).size(), 1u);

  // Sequence vectors sized to the rooms.
  const auto frames = server_.FramesOf(31);
  ASSERT_EQ(frames.size(), 1u);
  const auto join = FrameBody<ChatV2Pro::JoinRoom>(frames[0]);
  EXPECT_EQ(join.roomIds, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(join.lastMsgSeqIds, (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(join.lastBinaryMsgSeqIds, (std::vector<int64_t>{0, 0}));

  // These notices change the user count in turn: the join notice takes it from 0 to 1, the info
  // notice replaces it with 12, and the list of two users with flag false leaves it at 12.
  ChatV2Pro::JoinRoomNotice joined;
  joined.roomId = "A";
  joined.user.nickname = "other";
  ChatV2Pro::JoinRoomInfoNotice info;
  info.roomId = "A";
  info.info.topic = "maths";
  info.info.number = 12;
  ChatV2Pro::JoinRoomUserListNotice users;
  users.roomId = "A";
  users.flag = false;
  users.users.resize(2);
  ASSERT_TRUE(Push(33, 0, joined));
  // The count has to be seen at 1 before 34 is pushed. That notice overwrites it with 12, and a
  // later poll would miss the intermediate value.
  ASSERT_TRUE(WaitUntil([] { return ZariWrapper::GetInstance()->Rooms().UserCount("A") == 1; }));
  ASSERT_TRUE(Push(34, 0, info));
  ASSERT_TRUE(Push(35, 0, users));
  ASSERT_TRUE(listener_.WaitForCount("OnRoomUserList", 1));
  std::vector<std::string> order;
  // Answers to the join and the login and the network status events are left out, so the
  // comparison covers the pushed notices alone. The single info notice yields two events, the
  // topic first and then the metadata.
  for (const std::string& event : listener_.Events()) {
    if (event != "OnJoinRoomResp" && event != "OnLoginResp" && event != "OnNetStatusResp")
      order.push_back(event);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"OnJoinRoomNotice", "OnRoomTopic", "OnRoomMetaData",
                                             "OnRoomUserList"}));
  EXPECT_EQ(listener_.metaData.at("number"), "12");
  EXPECT_EQ(listener_.metaData.at("topic"), "maths");
  EXPECT_EQ(ZariWrapper::GetInstance()->Rooms().UserCount("A"), 12);
}

// In both cases the client has no usable result for any room, so it makes up one answer per room
// with code 100. The info text tells the cases apart: a request that ended without an answer
// starts with "errorType: ", an unreadable body with "decode error".
TEST_F(RoomsTest, AJoinWithoutAnswerOrWithAGarbledOneAnswersEveryRoomWith100) {
  struct Case {
    bool answer;
    const char* info;
  } const kCases[] = {{false, "errorType: "}, {true, "decode error"}};
  for (const Case& c : kCases) {
    server_.SetReaction(31, [&](const Server::Frame&) {
      Server::Reaction reaction;
      reaction.answer = c.answer;
      reaction.answerCmd = 32;
      reaction.plainBody = "\x0f\x0f";
      return reaction;
    });
    // The listener keeps its records across the two cases, so each case looks at the entries added
    // after this point. With two rooms, the first case starts at 0 and waits for 2, the second
    // starts at 2 and waits for 4.
    const size_t before = listener_.Read([&] { return listener_.joins.size(); });
    // A return of 0 means that the request was taken on, not that the join worked. The failure
    // arrives later through the listener.
    ASSERT_EQ(client_->JoinChatRooms(Rooms({"A", "B"}), 1), 0);
    ASSERT_TRUE(listener_.WaitForCount("OnJoinRoomResp", before + 2, std::chrono::seconds(5)));
    const auto joins = listener_.Read([&] { return listener_.joins; });
    for (size_t i = before; i < before + 2; ++i) {
      EXPECT_EQ(joins[i].code, 100) << c.answer;
      // rfind with position 0 tests for a prefix. The text after "errorType: " is left open.
      EXPECT_EQ(joins[i].info.rfind(c.info, 0), 0u) << joins[i].info;
    }
    EXPECT_TRUE(reports_.WaitForMatching({"\"code\":611", "\"from\":\"B\""}, 1));
    // Without this, the second case could find the 611 report left by the first one and pass
    // without its own.
    reports_.Clear();
  }
}

// Garbled answers give 100 with "decode error", never a success.
TEST_F(RoomsTest, GarbledLeaveAndHistoryAnswersGive100) {
  Join({"A", "B"});
  // Both requests get their answer on the next command number, 41 for the leave and 71 for the
  // history, so the client matches the answer and fails when decoding the body.
  for (uint32_t cmd : {40u, 70u}) {
    server_.SetReaction(cmd, [cmd](const Server::Frame&) {
      Server::Reaction reaction;
      reaction.answerCmd = cmd + 1;
      reaction.plainBody = "\x0f";
      return reaction;
    });
  }
  ASSERT_EQ(client_->LeaveChatRooms(Rooms({"A", "B"})), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnLeaveRoomResp", 2));
  for (const auto& leave : listener_.Read([&] { return listener_.leaves; })) {
    EXPECT_EQ(leave.code, 100);
    EXPECT_EQ(leave.info, "decode error");
  }
  // The rooms are forgotten even though the answer to the leave could not be read. Local
  // membership does not depend on a readable confirmation.
  EXPECT_TRUE(ZariWrapper::GetInstance()->Rooms().IsEmpty());
  ASSERT_EQ(client_->GetRoomHistoryMessages("A", 3), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryMessages", 1));
  // A failed history request still calls the listener, with the code and an empty list, so a
  // caller waiting for the result is not left hanging.
  EXPECT_EQ(listener_.Read([&] { return listener_.historyCodes.at(0); }), 100);
  EXPECT_TRUE(listener_.Read([&] { return listener_.histories.at(0).empty(); }));
}

TEST_F(RoomsTest, LeaveAnswersEveryRoomAndForgetsTheRooms) {
  Join({"A", "B"});
  ASSERT_EQ(client_->LeaveChatRooms(Rooms({"A", "B"})), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnLeaveRoomResp", 2));
  const auto leaves = listener_.Read([&] { return listener_.leaves; });
  EXPECT_EQ(leaves[0].roomId, "A");
  EXPECT_EQ(leaves[1].roomId, "B");
  EXPECT_TRUE(ZariWrapper::GetInstance()->Rooms().IsEmpty());

  // An empty list forgets every room locally and asks to leave an empty list.
  Join({"C"});
  ASSERT_EQ(client_->LeaveChatRooms(Rooms({})), 0);
  EXPECT_TRUE(ZariWrapper::GetInstance()->Rooms().IsEmpty());
  // The leave of A and B sent the first frame 40, so the one with the empty list is the second, at
  // index 1.
  ASSERT_TRUE(server_.WaitForFrames(40, 2, 5000));
  EXPECT_TRUE(FrameBody<ChatV2Pro::LeaveRoom>(server_.FramesOf(40)[1]).roomIds.empty());
}

// An empty room list goes over the wire unchanged in a single frame. The client then spreads the
// single answer over the rooms it has joined, here A and B, which is why one request leads to two
// callbacks.
TEST_F(RoomsTest, ARoomMessageToAllRoomsIsAnsweredPerRoom) {
  Join({"A", "B"});
  int64_t msgId = 0;
  ASSERT_EQ(client_->SendRoomMessage(Rooms({}), "hello", 0, msgId), 0);
  EXPECT_NE(msgId, 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", 2));
  const auto frames = server_.FramesOf(50);
  ASSERT_EQ(frames.size(), 1u);
  const auto request = FrameBody<ChatV2Pro::SendRoomMessage>(frames[0]);
  EXPECT_TRUE(request.roomIds.empty());
  EXPECT_EQ(request.clientMsgId, msgId);
  const auto sends = listener_.Read([&] { return listener_.roomSends; });
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].toRoomId, "A");
  EXPECT_EQ(sends[1].toRoomId, "B");
  for (const auto& send : sends) {
    // Two ids are in play: preMsgId is the local id that SendRoomMessage handed back and that also
    // went out as clientMsgId, while msgId is the one the server assigned, here 1001. A caller
    // pairs an answer with its send by preMsgId.
    EXPECT_EQ(send.preMsgId, msgId);
    EXPECT_EQ(send.msgId, 1001);
    EXPECT_EQ(send.code, 0);
  }
  ASSERT_TRUE(reports_.WaitForMatching({"\"action\":\"SendRoomMessage\""}, 1));
  const Json::Value report =
      ParseReport(reports_.Matching({"\"action\":\"SendRoomMessage\""}).at(0));
  // The report leaves "to" out when the message was sent with an empty room list, rather than
  // listing the joined rooms.
  EXPECT_FALSE(report.isMember("to"));
  EXPECT_EQ(report["resp_code"].asInt(), 0);
  EXPECT_EQ(report["msg_id"].asString(), "1001");
  EXPECT_TRUE(report.isMember("rtt"));

  // A peer message: one answer per receiver.
  PMArray<PMIdEntity> peers;
  peers.append(PMIdEntity{"p1", "id1"});
  peers.append(PMIdEntity{"p2", "id2"});
  int64_t peerMsgId = 0;
  ASSERT_EQ(client_->SendPeerMessage(peers, "psst", 2, peerMsgId), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSendPeerMessageResp", 2));
  const auto peerSends = listener_.Read([&] { return listener_.peerSends; });
  EXPECT_EQ(peerSends[0].to.nickname, "p1");
  EXPECT_EQ(peerSends[1].to.nickname, "p2");
  // The second receiver's answer carries the id that the one SendPeerMessage call returned, so
  // receivers are told apart by the "to" field and not by message id.
  EXPECT_EQ(peerSends[1].preMsgId, peerMsgId);
  ASSERT_TRUE(reports_.WaitForMatching({"\"action\":\"SendPeerMessage\"", "\"number\":2"}, 1));
}

// Turns on the send queue on top of the base settings. With it a message stays pending, and may be
// sent again, until an answer, the end of its lifetime or a logout finishes it.
class RetryRoomsTest : public RoomsTest {
 protected:
  Json::Value Settings() override {
    Json::Value settings = RoomsTest::Settings();
    settings["msg_send_retry_enable"] = 1;
    return settings;
  }

  // Joins A and sends two messages that the server never answers and that
  // live a minute: only Logout can end them.
  void SendTwoUnanswered(int64_t& one, int64_t& two) {
    // The order matters: the room is joined under the normal reactions, then sends lose their
    // answers, then the lifetime is raised to 60000 ms, all before the first send. Waiting for two
    // frames 50 at the end makes sure that both messages have reached the server before the caller
    // goes on.
    Join({"A"});
    server_.SetReaction(50, [](const Server::Frame&) {
      Server::Reaction reaction;
      reaction.answer = false;
      return reaction;
    });
    Json::Value settings = Settings();
    settings["msg_send_timeout"] = 60000;
    ZariWrapper::GetInstance()->parseSdkConfig(settings);
    ASSERT_EQ(client_->SendRoomMessage(Rooms({"A"}), "one", 1, one), 0);
    ASSERT_EQ(client_->SendRoomMessage(Rooms({"A"}), "two", 1, two), 0);
    ASSERT_TRUE(server_.WaitForFrames(50, 2, 5000));
  }
};

// With retry on, a missing answer does not end the message at once. It stays pending until its
// lifetime runs out, and then gives one callback with code 100 and its local id, and leaves the
// queue.
TEST_F(RetryRoomsTest, AnUnansweredMessageEndsOnceAfterItsLifetime) {
  Join({"A"});
  server_.SetNoAnswer(50);
  server_.SetReaction(50, [](const Server::Frame&) {
    Server::Reaction reaction;
    reaction.answer = false;
    return reaction;
  });
  int64_t msgId = 0;
  ASSERT_EQ(client_->SendRoomMessage(Rooms({"A"}), "kept", 1, msgId), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", 1, std::chrono::seconds(5)));
  const auto sends = listener_.Read([&] { return listener_.roomSends; });
  EXPECT_EQ(sends[0].code, 100);
  EXPECT_EQ(sends[0].info, "error_type: 0 error_code: 0");
  EXPECT_EQ(sends[0].preMsgId, msgId);
  EXPECT_EQ(ZariWrapper::GetInstance()->GetMsgSender()->PendingCount(), 0u);
  // A later event proves no second answer came: a fresh message's answer.
  server_.UseDefaultReactions();
  // The default reactions are back, so this message is answered normally. If the expired one were
  // answered twice, the extra entry would make the list longer than two or put a wrong id at index
  // 1.
  int64_t second = 0;
  ASSERT_EQ(client_->SendRoomMessage(Rooms({"A"}), "next", 1, second), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", 2));
  const auto all = listener_.Read([&] { return listener_.roomSends; });
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].preMsgId, second);
}

TEST_F(RetryRoomsTest, AnAnswerToTheNewerMessageLeavesTheOlderPending) {
  Join({"A"});
  // The first message is held back; the second is answered at once.
  std::atomic<int> seen{0};
  // The reaction may run on another thread than the test body, so the counter is atomic.
  server_.SetReaction(50, [&](const Server::Frame& frame) {
    Server::Reaction reaction;
    reaction.answerCmd = 51;
    ChatV2Pro::SendRoomMessageResp answer;
    answer.body.msgId = 500 + seen;
    reaction.plainBody = Server::EncodeBody(answer);
    // The counter moves here, after msgId was computed. The first send gets 500 and a delay of 120
    // ms, the second gets 501 and no delay, so the answers come back in the reverse order of the
    // sends.
    reaction.delayMs = seen++ == 0 ? 120 : 0;
    (void)frame;
    return reaction;
  });
  int64_t older = 0;
  int64_t newer = 0;
  ASSERT_EQ(client_->SendRoomMessage(Rooms({"A"}), "one", 1, older), 0);
  // The server must have seen "one" before "two" goes out. Otherwise the delay could fall on the
  // wrong message.
  ASSERT_TRUE(server_.WaitForFrames(50, 1, 5000));
  ASSERT_EQ(client_->SendRoomMessage(Rooms({"A"}), "two", 1, newer), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", 1));
  // The answer goes to the message it belongs to, not to the one at the head of the queue. Handing
  // it to the oldest pending message would give the id of "one" here.
  EXPECT_EQ(listener_.Read([&] { return listener_.roomSends.at(0).preMsgId; }), newer);
  // The older one is still pending and then gets its own answer.
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", 2));
  const auto sends = listener_.Read([&] { return listener_.roomSends; });
  EXPECT_EQ(sends[1].preMsgId, older);
  EXPECT_EQ(sends[1].code, 0);
  EXPECT_EQ(sends[1].msgId, 500);
}

TEST_F(RoomsTest, PushedMessagesAreDeliveredAndAcknowledgedWithTheirSequence) {
  // The second argument of Push is the frame's sequence number, and the acknowledgement has to
  // carry the same one. The distinct values 9001 to 9004 show which push each acknowledgement
  // belongs to.
  ASSERT_TRUE(Push(52, 9001, RoomMessage("A", "other", 1, 41)));
  ChatV2Pro::RecvPeerMessage peer;
  peer.priority = 0;
  peer.msgId = 42;
  peer.from.nickname = "friend";
  peer.content = "hi";
  peer.unitSeqId = 5;
  peer.unitPrevSeqId = 4;
  ASSERT_TRUE(Push(62, 9002, peer));
  // The user's own priority-1 message is acknowledged but not delivered.
  ASSERT_TRUE(Push(52, 9003, RoomMessage("A", "me", 1, 43)));
  ASSERT_TRUE(server_.WaitForFrames(53, 2, 5000));
  ASSERT_TRUE(server_.WaitForFrames(63, 1, 5000));
  ASSERT_TRUE(listener_.WaitForCount("OnPeerChatMessage", 1));
  ASSERT_TRUE(listener_.WaitForCount("OnRoomChatMessage", 1));
  const auto acks = server_.FramesOf(53);
  EXPECT_EQ(acks[0].seq, 9001u);
  EXPECT_EQ(acks[1].seq, 9003u);
  EXPECT_EQ(FrameBody<ChatV2Pro::RecvRoomMessageResp>(acks[0]).msgIdText, "41");
  const auto peerAck = FrameBody<ChatV2Pro::RecvPeerMessageResp>(server_.FramesOf(63)[0]);
  EXPECT_EQ(server_.FramesOf(63)[0].seq, 9002u);
  // The acknowledgement of a peer message also returns its position: unitSeqId 5 comes back as
  // msgSeqId and unitPrevSeqId 4 as preMsgSeqId.
  EXPECT_EQ(peerAck.msgId, 42);
  EXPECT_EQ(peerAck.msgSeqId, 5);
  EXPECT_EQ(peerAck.preMsgSeqId, 4);
  // Both frames 53 have arrived by now, so the client has taken in message 43 as well. The count
  // of 1 belongs to message 41.
  EXPECT_EQ(listener_.Count("OnRoomChatMessage"), 1u);
  const auto messages = listener_.Read([&] { return listener_.roomMessages; });
  EXPECT_EQ(messages[0].msgId, 41);
  EXPECT_EQ(messages[0].from.nickname, "other");
  // The push set no receiver, so the nickname found here was filled in by the client from the
  // logged-in user.
  EXPECT_EQ(listener_.Read([&] { return listener_.peerMessages.at(0).to.nickname; }), "me");
  EXPECT_TRUE(reports_.WaitForMatching({"OnRecvRoomMessage", "\"msg_id\":\"41\"", "recv_time"}, 1));

  // A binary message: base64 content, a negative key id, acknowledged by 93.
  ChatV2Pro::RecvRoomBinMessage binary;
  // The binary message carries its ids as text, and the listener gets them as integers: "88"
  // becomes 88 and "-7" becomes -7. The sign has to survive the conversion.
  binary.msgId = "88";
  binary.roomId = "A";
  binary.from.nickname = "other";
  binary.dbKey = "db";
  binary.keyMsgId = "-7";
  binary.content = "Qf8=";
  ASSERT_TRUE(Push(92, 9004, binary));
  ASSERT_TRUE(listener_.WaitForCount("OnRoomBinaryMessage", 1));
  EXPECT_EQ(listener_.binaryContent, std::string("\x41\xff", 2));
  const auto received = listener_.Read([&] { return listener_.binaryMessages.at(0); });
  EXPECT_EQ(received.keyMsgId, -7);
  EXPECT_EQ(received.msgId, 88);
  ASSERT_TRUE(server_.WaitForFrames(93, 1, 5000));
  EXPECT_EQ(server_.FramesOf(93)[0].seq, 9004u);
}

// Turns on the recovery of missed messages. The client then keeps the last sequence it delivered
// for a sender or room and compares it with the previous sequence named by the next push. If they
// differ, it holds the push back and asks for what lies between.
class PullRoomsTest : public RoomsTest {
 protected:
  Json::Value Settings() override {
    Json::Value settings = RoomsTest::Settings();
    settings["msg_pull_enable"] = 1;
    return settings;
  }
};

TEST_F(PullRoomsTest, AGapIsRequestedFilledAndDeliveredInOrder) {
  // The missing message does not come as an answer to 72 but as a separate push 74, so the
  // reaction suppresses the answer and queues the notice instead.
  server_.SetReaction(72, [this](const Server::Frame& frame) {
    ChatV2Pro::GetRoomMissingMessage request;
    Server::DecodeBody(frame.plainBody, &request);
    Server::Reaction reaction;
    reaction.answer = false;
    ChatV2Pro::GetRoomMissingMessageNotice notice;
    notice.roomId = request.roomId;
    notice.msgs.push_back(RoomMessage("A", "other", 1, 11, 11, 10));
    reaction.pushes.push_back({74, 0, Server::EncodeBody(notice)});
    return reaction;
  });
  // The first message sets the starting point, and its previous sequence 7 causes no request. The
  // next one is 12 after 11 while the last delivered is 10, so 11 is missing. Messages 12 and 13
  // wait until 11 arrives, and then all go out in order.
  ASSERT_TRUE(Push(52, 1, RoomMessage("A", "other", 1, 10, 10, 7)));
  ASSERT_TRUE(Push(52, 2, RoomMessage("A", "other", 1, 12, 12, 11)));
  ASSERT_TRUE(Push(52, 3, RoomMessage("A", "other", 1, 13, 13, 12)));
  ASSERT_TRUE(listener_.WaitForCount("OnRoomChatMessage", 4));
  const auto request = FrameBody<ChatV2Pro::GetRoomMissingMessage>(server_.FramesOf(72).at(0));
  EXPECT_EQ(request.roomId, "A");
  // Both bounds are messages the client already has: 10 is the last one delivered and 12 the one
  // held back. The missing sequence 11 lies strictly between them.
  EXPECT_EQ(request.seqIdBegin, 10);
  EXPECT_EQ(request.seqIdEnd, 12);
  std::vector<int64_t> ids;
  for (const auto& message : listener_.Read([&] { return listener_.roomMessages; }))
    ids.push_back(message.msgId);
  EXPECT_EQ(ids, (std::vector<int64_t>{10, 11, 12, 13}));
  EXPECT_EQ(ZariWrapper::GetInstance()->Sync().LastRoomSeqId("A"), 13);

  // An unfilled gap is skipped after the waits; the peer gap asks with 75.
  server_.SetReaction(72, [](const Server::Frame&) {
    Server::Reaction reaction;
    reaction.answer = false;
    return reaction;
  });
  // The last delivered sequence is 13 and this push follows 15, so 14 and 15 are missing. As the
  // request now brings nothing, the client gives up on them, delivers 16 and continues from there.
  ASSERT_TRUE(Push(52, 4, RoomMessage("A", "other", 1, 16, 16, 15)));
  ASSERT_TRUE(listener_.WaitForCount("OnRoomChatMessage", 5));
  EXPECT_EQ(ZariWrapper::GetInstance()->Sync().LastRoomSeqId("A"), 16);

  ChatV2Pro::RecvPeerMessage first;
  first.priority = 1;
  first.from.nickname = "friend";
  first.unitSeqId = 3;
  first.unitPrevSeqId = 2;
  ChatV2Pro::RecvPeerMessage gap = first;
  gap.unitSeqId = 6;
  gap.unitPrevSeqId = 5;
  ASSERT_TRUE(Push(62, 5, first));
  // The same rule applies to peers: after sequence 3, a message 6 that follows 5 leaves a gap, and
  // the request names 3 and 6. The peer is identified by nickname, with an empty jwId because the
  // push gave none.
  ASSERT_TRUE(Push(62, 6, gap));
  ASSERT_TRUE(server_.WaitForFrames(75, 1, 5000));
  const auto peerRequest =
      FrameBody<ChatV2Pro::GetPeerMissingMessage>(server_.FramesOf(75).at(0));
  EXPECT_EQ(peerRequest.peer.nickname, "friend");
  EXPECT_EQ(peerRequest.peer.jwId, "");
  EXPECT_EQ(peerRequest.seqIdBegin, 3);
  EXPECT_EQ(peerRequest.seqIdEnd, 6);

  // A binary gap asks with 121.
  ChatV2Pro::RecvRoomBinMessage binary;
  binary.roomId = "A";
  binary.from.nickname = "other";
  binary.unitSeqId = 20;
  binary.unitPrevSeqId = 19;
  // Binary messages have a sequence of their own. The room's text messages stand at 16, yet the
  // request below starts from 20, the last binary one.
  ASSERT_TRUE(Push(92, 7, binary));
  binary.unitSeqId = 23;
  binary.unitPrevSeqId = 22;
  ASSERT_TRUE(Push(92, 8, binary));
  ASSERT_TRUE(server_.WaitForFrames(121, 1, 5000));
  const auto binaryRequest =
      FrameBody<ChatV2Pro::GetRoomMissingBinMessage>(server_.FramesOf(121).at(0));
  EXPECT_EQ(binaryRequest.lastMsgSeqId, 20);
  EXPECT_EQ(binaryRequest.msgSeqId, 23);

  // Leaving drops the room's synchronizers: the next join carries 0s.
  ASSERT_EQ(client_->LeaveChatRooms(Rooms({"A"})), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnLeaveRoomResp", 1));
  Join({"A"});
  // The fake server keeps the earlier frames, so back() picks the join that was just sent.
  const auto join = FrameBody<ChatV2Pro::JoinRoom>(server_.FramesOf(31).back());
  EXPECT_EQ(join.lastMsgSeqIds, (std::vector<int64_t>{0}));
  EXPECT_EQ(join.lastBinaryMsgSeqIds, (std::vector<int64_t>{0}));
}

TEST_F(PullRoomsTest, ALoginAfterALongLossForgetsTheSynchronizers) {
  ASSERT_TRUE(Push(52, 1, RoomMessage("A", "other", 1, 10, 10, 9)));
  ASSERT_TRUE(listener_.WaitForCount("OnRoomChatMessage", 1));
  // The sequence is polled instead of read once, so the test does not depend on whether it is
  // stored before or after the listener is called.
  ASSERT_TRUE(
      WaitUntil([] { return ZariWrapper::GetInstance()->Sync().LastRoomSeqId("A") == 10; }));
  // The loss is stamped on the chat clock, which then moves past
  // "msg_pull_time_over" (120000 ms) before the link comes back.
  ScopedChatClock clock(static_cast<int64_t>(GetCurrentTimeMs()));
  // Refusing connections comes before the close, or the client could log in again before the clock
  // is moved. The wait for kLost makes sure that the time of the loss is recorded first. Advancing
  // by 120001 ms then puts the outage one millisecond past the limit.
  server_.SetRefuseConnections(true);
  server_.CloseNow();
  ASSERT_TRUE(WaitUntil(
      [] { return ZariWrapper::GetInstance()->Session().State() == ZariWrapper::kLost; }));
  clock.Advance(120001);
  server_.SetRefuseConnections(false);
  ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", 2));
  EXPECT_EQ(ZariWrapper::GetInstance()->Sync().LastRoomSeqId("A"), 0);
  EXPECT_EQ(ZariWrapper::GetInstance()->Sync().Count(), 0u);

  // Recovery notices after the relogin feed the synchronizers afresh.
  ChatV2Pro::RecoverRoomMessageNotice recovered;
  recovered.roomId = "A";
  recovered.msgs = {RoomMessage("A", "other", 1, 20, 20, 19), RoomMessage("A", "other", 1, 21, 20, 19)};
  // This makes the second entry 21 after 20, directly following the first entry's 20 after 19. The
  // batch has no gap, so both are delivered without a request for missing messages.
  recovered.msgs[1].unitSeqId = 21;
  recovered.msgs[1].unitPrevSeqId = 20;
  ASSERT_TRUE(Push(36, 0, recovered));
  // Three counts the message from before the loss plus the two recovered ones.
  ASSERT_TRUE(listener_.WaitForCount("OnRoomChatMessage", 3));
  EXPECT_EQ(ZariWrapper::GetInstance()->Sync().LastRoomSeqId("A"), 21);
}

TEST_F(PullRoomsTest, ARelogInAsksForThePeerMessagesMissedSinceTheLastOne) {
  ChatV2Pro::RecvPeerMessage peer;
  peer.priority = 1;
  peer.from.nickname = "friend";
  peer.unitSeqId = 5;
  peer.unitPrevSeqId = 4;
  ASSERT_TRUE(Push(62, 1, peer));
  ASSERT_TRUE(listener_.WaitForCount("OnPeerChatMessage", 1));
  // Here the link comes back without a long outage, so the synchronizers survive and the new login
  // can use them. Compare the test above, where they are dropped.
  server_.CloseNow();
  ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", 2));
  ASSERT_TRUE(server_.WaitForFrames(37, 1, 5000));
  const auto recover = FrameBody<ChatV2Pro::RecoverPeer>(server_.FramesOf(37).at(0));
  ASSERT_EQ(recover.peers.size(), 1u);
  // The two lists in the request run in parallel: the sequence at an index belongs to the peer at
  // the same index. Here "friend" is paired with 5, the last sequence received from it.
  EXPECT_EQ(recover.peers[0].jwId, "");
  EXPECT_EQ(recover.peers[0].nickname, "friend");
  EXPECT_EQ(recover.lastMsgSeqIds, (std::vector<int64_t>{5}));
}

TEST_F(RetryRoomsTest, AMessagePendingAcrossALinkDropIsResentAndEndsOnce) {
  Join({"A"});
  // The message must live across the drop, the login again and the resend,
  // which a slow machine (a sanitizer build in a full run) does not fit into
  // the fixture's short lifetime.
  Json::Value settings = Settings();
  settings["msg_send_timeout"] = 5000;
  ZariWrapper::GetInstance()->parseSdkConfig(settings);
  // The answer is held while the link drops, so it never reaches the run it
  // answers; the rejoin sends the message again and that answer ends it, once.
  server_.SetHoldAnswers(true);
  int64_t msgId = 0;
  ASSERT_EQ(client_->SendRoomMessage(Rooms({"A"}), "held", 1, msgId), 0);
  ASSERT_TRUE(server_.WaitForFrames(50, 1, 5000));
  server_.CloseNow();
  ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", 2));
  server_.SetHoldAnswers(false);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", 1));
  server_.UseDefaultReactions();
  int64_t later = 0;
  // This message serves as a marker. A second answer to the held message would make the list
  // longer than the two entries expected below.
  ASSERT_EQ(client_->SendRoomMessage(Rooms({"A"}), "later", 1, later), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", 2));
  const auto sends = listener_.Read([&] { return listener_.roomSends; });
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].preMsgId, msgId);
  EXPECT_EQ(sends[0].code, 0);
  EXPECT_EQ(sends[1].preMsgId, later);
  // Three frames in all: the held message before the drop, the same message again after it, and
  // "later".
  EXPECT_EQ(server_.FramesOf(50).size(), 3u);
}

TEST_F(RoomsTest, HistoryGivesTheReadableEntries) {
  server_.SetReaction(70, [](const Server::Frame&) {
    Server::Reaction reaction;
    reaction.answerCmd = 71;
    ChatV2Pro::GetRoomHistoryMessageResp answer;
    answer.body.messages = {"", "abc", "[1]",
                            R"({"msgid":5,"id":6,"priority":1,"sender":"s","receiver":"A","text":"t"})",
                            R"({"msgid":99999999999999999999,"priority":4294967296,"notice":1})"};
    reaction.plainBody = Server::EncodeBody(answer);
    return reaction;
  });
  // Of the five entries two come through. The empty one is skipped with its own log line, and
  // "abc" and "[1]" both count as parse errors, the latter because it is valid JSON but not an
  // object.
  ASSERT_EQ(client_->GetRoomHistoryMessages("A", 0), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryMessages", 1));
  const auto history = listener_.Read([&] { return listener_.histories.at(0); });
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].msgId, 5);
  // The timestamp comes from the entry's "id" field and the message id from "msgid", so the two
  // must not be swapped.
  EXPECT_EQ(history[0].timestamp, 6);
  EXPECT_EQ(history[0].priority, 1);
  EXPECT_EQ(history[0].from.nickname, "s");
  EXPECT_EQ(history[0].roomId, "A");
  EXPECT_EQ(history[0].content, "t");
  // A number that does not fit does not cost the whole entry. The msgid is too large for 64 bits
  // and becomes 0, and the priority of 4294967296, one past the 32-bit range, ends as 1.
  EXPECT_EQ(history[1].msgId, 0);
  EXPECT_EQ(history[1].priority, 1);
  EXPECT_EQ(log_.Count("content empty, continue!"), 1);
  EXPECT_EQ(log_.Count("parse json error, str: "), 2);
  EXPECT_EQ(FrameBody<ChatV2Pro::GetRoomHistoryMessage>(server_.FramesOf(70).at(0)).msgId, 0);
}

TEST_F(RoomsTest, KickoutsEndTheLoginOrMoveTheLink) {
  ChatV2Pro::Kickout moved;
  moved.code = 300;
  // Taken before the push, so that the wait below can tell the login caused by the move from those
  // sent earlier.
  const size_t loginsBefore = server_.FramesOf(10).size();
  ASSERT_TRUE(Push(100, 0, moved));
  ASSERT_TRUE(WaitUntil([&] { return log_.Contains("setLongLinkAddress, host: 127.0.0.1"); }));
  // The move drops the link and logs in again; a push before that login would
  // go to the link being dropped.
  ASSERT_TRUE(WaitUntil([&] { return server_.FramesOf(10).size() > loginsBefore; }));
  ChatV2Pro::Kickout repeated;
  repeated.code = 301;
  repeated.info = "elsewhere";
  ASSERT_TRUE(Push(100, 0, repeated));
  ASSERT_TRUE(listener_.WaitForCount("OnKickoutNotice", 1));
  // Only the 301 reached the listener.
  EXPECT_EQ(listener_.Read([&] { return listener_.kickouts.size(); }), 1u);
  EXPECT_EQ(listener_.Read([&] { return listener_.kickouts.at(0).code; }), 301);
  EXPECT_EQ(ZariWrapper::GetInstance()->Session().State(), 3);
  // The kick-out ends the login but not the client: the same instance can log in again without a
  // new Init.
  ASSERT_NO_FATAL_FAILURE(LogIn(2));
  EXPECT_EQ(listener_.ReadRecorded([&] { return listener_.logins.at(1).code; }), 0);
}

TEST_F(RetryRoomsTest, LogoutAnswersEveryPendingMessageOnce) {
  int64_t one = 0;
  int64_t two = 0;
  SendTwoUnanswered(one, two);
  ASSERT_EQ(client_->Logout(""), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", 2));
  const auto sends = listener_.Read([&] { return listener_.roomSends; });
  ASSERT_EQ(sends.size(), 2u);
  // Logout ends the pending messages in the order they were sent, with code 100 as for an expired
  // one.
  EXPECT_EQ(sends[0].preMsgId, one);
  EXPECT_EQ(sends[1].preMsgId, two);
  EXPECT_EQ(sends[0].code, 100);
  EXPECT_EQ(ZariWrapper::GetInstance()->GetMsgSender()->PendingCount(), 0u);
  // Logout ends the timer's thread, and releasing the client leaves none of its threads: a
  // second client's whole life adds none. (The process-wide link kit keeps its io thread and,
  // from its first connection on, its resolver's.)
  EXPECT_FALSE(ZariWrapper::GetInstance()->GetTimer()->HasThread());
  PMChatClientFactory::ReleaseInstance();
  // A joined thread is still listed until the kernel has finished its exit.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads_before_client_ + 1; }))
      << ThreadCount() << " threads against " << threads_before_client_ << " before the client";
  // The baseline for the second client is taken after the first one's threads have gone, so
  // threads that outlive a client by design are already included.
  const int after_first_client = ThreadCount();
  // This is a new instance, so the listener, the access query and the settings have to be set
  // again before Init. The query points the login at the fake server. The listener object is the
  // same as before, so its counts continue.
  client_ = PMChatClientFactory::GetInstance();
  client_->SetListener(&listener_);
  ZariWrapper::GetInstance()->SetAccessQuery(std::make_shared<FixedAccessQuery>(
      0, "", std::vector<AccessAddr>{AccessAddr{"127.0.0.1", server_.port()}}, "token"));
  ZariWrapper::GetInstance()->parseSdkConfig(Settings());
  ASSERT_EQ(client_->Init("app", "key", folder_.string(), 1), 0);
  ASSERT_NO_FATAL_FAILURE(LogIn(2));
  ASSERT_EQ(client_->Logout(""), 0);
  PMChatClientFactory::ReleaseInstance();
  EXPECT_EQ(zarn_testing::ThreadCountSettlesAt(after_first_client), after_first_client);
}

// A listener that calls Logout while the callback queue is full: Logout waits
// for threads that wait to post, so posting must not wait then.
TEST_F(RetryRoomsTest, ALogoutFromACallbackWhileTheQueueIsFullReturns) {
  int64_t one = 0;
  int64_t two = 0;
  SendTwoUnanswered(one, two);

  // The delivery thread goes on delivering the queued pushes after this body has returned, so
  // what the callback reads lives in shared state, not in this body's frame.
  struct CallbackState {
    JWTaskCallBack* dispatcher = nullptr;
    std::atomic<bool> first{true};
    std::atomic<int> logoutResult{-1};
    std::atomic<bool> queueFilled{false};
  };
  auto state = std::make_shared<CallbackState>();
  state->dispatcher = ZariWrapper::GetInstance()->GetCallBack().get();
  std::atomic<bool>& queueFilled = state->queueFilled;
  std::atomic<int>& logoutResult = state->logoutResult;
  listener_.onEvent = [this, state] {
    // exchange returns true to the first event alone. That one blocks, and later events return at
    // once so that the queue can drain afterwards.
    if (!state->first.exchange(false))
      return;
    // This wait runs inside a callback and so holds up the delivery. Nothing leaves the queue
    // meanwhile, and the pushes pile up to the 10000 that Logout is to meet.
    state->queueFilled = WaitUntil([&] { return state->dispatcher->QueuedCount() >= 10000; },
                                   std::chrono::seconds(60));
    state->logoutResult = client_->Logout("");
  };
  // Ten more than the level the callback waits for, so the queue can reach it even with an item
  // already taken out for delivery.
  constexpr int kPushes = 10010;
  std::thread pusher([&] {
    for (int i = 0; i < kPushes; ++i) {
      // The logout may cut the link while pushes are still left, so a failed push ends the loop
      // and is not a test failure.
      if (!Push(52, 0, RoomMessage("A", "other", 0, i)))
        break;
      if (i % 2000 == 0)
        printf("pushed %d\n", i);
    }
  });
  // Two answers of 100, after every item before them has been delivered.
  const bool answered = listener_.WaitForCount("OnSendRoomMessageResp", 2, std::chrono::seconds(90));
  // The thread is joined before the assertions. A failed ASSERT returns from the body, and
  // destroying a thread that is still joinable would terminate the whole test program.
  pusher.join();
  ASSERT_TRUE(queueFilled);
  ASSERT_TRUE(answered);
  EXPECT_EQ(logoutResult, 0);
  const auto sends = listener_.Read([&] { return listener_.roomSends; });
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].code, 100);
  EXPECT_EQ(sends[1].code, 100);
  EXPECT_EQ(ZariWrapper::GetInstance()->GetMsgSender()->PendingCount(), 0u);
}

}  // namespace
}  // namespace testing_support
}  // namespace jw_chat
