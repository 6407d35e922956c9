// One row per pushed notice: the encoded body pushed by the fake chat server,
// the callbacks that follow in order, the acknowledgement the server sees and
// the reports written.
#include "rooms_fixture.h"

#include "JWTaskCallBack.h"
#include "longlink/auto_buffer.h"

namespace jw_chat {
namespace testing_support {
namespace {

using Server = testing_chat::FakeChatServer;

// Pushes a table of encoded notices to one client, row after row, and compares what each causes:
// listener callbacks, acknowledgement frames and message reports. The rows share the client's
// state, so acknowledgement totals grow down the table and the user counts set by the first row
// are lowered by later ones. A sentinel after each push marks the point from which its effects can
// be read. A second test hands a ping straight to the dispatcher and checks the pong that reaches
// the server.
struct Row {
  const char* name;
  uint32_t cmd;
  std::string body;
  std::vector<std::string> events;  // callbacks after the push, in order
  uint32_t ackCmd;                  // 0: none
  size_t acks;                      // acknowledgements of ackCmd so far
  std::vector<std::string> report;  // parts of one new report; empty: none
  const char* logLine;              // a line the push must log, or null
};

// The id follows from the priority, so priority 2 gives msgId 102. The sender decides whether a
// row tests an own message ("me") or one from somebody else ("x", "y").
ChatV2Pro::RecvRoomMessage Room(const std::string& sender, int32_t priority, bool needAck = true) {
  ChatV2Pro::RecvRoomMessage msg;
  msg.priority = priority;
  msg.msgId = 100 + priority;
  msg.roomId = "A";
  msg.from.nickname = sender;
  msg.content = "c";
  msg.needAck = needAck;
  return msg;
}

template <typename S>
std::string Body(const S& s) {
  return Server::EncodeBody(s);
}

class NoticesTest : public RoomsTest {};

TEST_F(NoticesTest, EveryNoticeGivesItsCallbacksAcknowledgementAndReport) {
  ChatV2Pro::RoomUserCountNotice counts;
  // Room C starts at 0 so that the logout below, which names all three rooms, can show that a
  // count does not fall below zero.
  counts.counts = {{"A", 2}, {"B", 1}, {"C", 0}};
  ChatV2Pro::LogoutNotice logout;
  logout.user.nickname = "gone";
  logout.roomIds = {"A", "B", "C"};
  ChatV2Pro::LeaveRoomNotice left;
  left.roomId = "A";
  ChatV2Pro::MuteRoomNotice mute;
  mute.roomId = "A";
  mute.status = 1;
  ChatV2Pro::RoomDataNotice data;
  data.roomId = "A";
  data.msgId = 55;
  data.data["k"].value = "v";
  ChatV2Pro::RoomDataNotice dataAck = data;
  dataAck.needAck = true;
  ChatV2Pro::Kickout moved;
  moved.code = 303;
  ChatV2Pro::RecvPeerMessage ownPeer;
  ownPeer.from.nickname = "me";
  ChatV2Pro::RecvRoomBinMessage ownBinary;
  ownBinary.from.nickname = "me";
  ChatV2Pro::RecoverRoomMessageNotice recovered;
  recovered.msgs = {Room("x", 2), Room("y", 2)};
  ChatV2Pro::GetPeerMissingMessageNotice peerMissing;
  ChatV2Pro::RecvPeerMessage missingPeer;
  missingPeer.from.nickname = "friend";
  missingPeer.unitSeqId = 3;
  missingPeer.priority = 2;
  peerMissing.msgs = {missingPeer};
  ChatV2Pro::RecoverRoomBinMessageNotice binaryRecovered;
  ChatV2Pro::RecvRoomBinMessage otherBinary;
  otherBinary.from.nickname = "other";
  otherBinary.roomId = "A";
  binaryRecovered.msgs = {otherBinary};
  ChatV2Pro::GetRoomMissingBinMessageNotice binaryMissing;
  // The list above already holds its own copy of otherBinary, so these changes shape the second
  // notice only.
  otherBinary.roomId = "B";
  otherBinary.unitSeqId = 9;
  binaryMissing.msgs = {otherBinary};

  // The acks column is a running total for its ackCmd, not a count for the row. Command 53 goes 1,
  // 2, 3, 4 over the first four room messages and then stays at 4 for the message without needAck,
  // the recovered ones and the bad one. A row that is added, removed or moved can shift the totals
  // after it.
  const Row kRows[] = {
      {"counts", 115, Body(counts), {"OnRoomUserCountNotice"}, 0, 0, {}, nullptr},
      {"logout of three rooms, one at 0", 102, Body(logout), {"OnLogoutNotice"}, 0, 0, {}, nullptr},
      {"leave", 42, Body(left), {"OnLeaveRoomNotice"}, 0, 0, {}, nullptr},
      {"mute", 84, Body(mute), {"OnMuteRoomNotice"}, 0, 0,
       {"\"callback\":\"OnMuteRoomNotice\"", "\"recv_msg\":", "\"code\":611", "\"priority\":-1"},
       nullptr},
      {"room data without needAck", 89, Body(data), {"OnRoomDataUpdateNotice"}, 300, 0,
       {"OnRoomDataUpdateNotice", "\"msg_id\":\"55\""}, nullptr},
      {"room data asking for it", 89, Body(dataAck), {"OnRoomDataUpdateNotice"}, 300, 1,
       {"OnRoomDataUpdateNotice", "\"msg_id\":\"55\""}, nullptr},
      {"own message of priority 0", 52, Body(Room("me", 0)), {"OnRoomChatMessage"}, 53, 1,
       {"OnRecvRoomMessage", "\"priority\":0"}, nullptr},
      {"own message of priority 1", 52, Body(Room("me", 1)), {}, 53, 2, {}, nullptr},
      {"own message of priority 2", 52, Body(Room("me", 2)), {}, 53, 3, {}, nullptr},
      {"priority 2 is delivered, not reported", 52, Body(Room("x", 2)), {"OnRoomChatMessage"}, 53,
       4, {}, nullptr},
      {"no needAck, no acknowledgement", 52, Body(Room("x", 1, false)), {"OnRoomChatMessage"}, 53,
       4, {"OnRecvRoomMessage", "\"priority\":1"}, nullptr},
      {"own peer message", 62, Body(ownPeer), {}, 63, 1, {}, nullptr},
      {"own binary message", 92, Body(ownBinary), {}, 93, 1, {}, nullptr},
      {"recovered room messages", 36, Body(recovered), {"OnRoomChatMessage", "OnRoomChatMessage"},
       53, 4, {}, nullptr},
      {"missing peer messages feed the synchronizer", 77, Body(peerMissing),
       {"OnPeerChatMessage"}, 63, 1, {}, nullptr},
      {"recovered binary messages", 120, Body(binaryRecovered), {"OnRoomBinaryMessage"}, 93, 1,
       {}, nullptr},
      {"missing binary messages", 123, Body(binaryMissing), {"OnRoomBinaryMessage"}, 93, 1, {},
       nullptr},
      {"a bad message", 52, "\x0f", {}, 53, 4, {}, "parse data error"},
      {"a bad recovery", 36, "\x0f", {}, 0, 0, {}, "parse data error!"},
      {"a bad missing-message answer", 74, "\x0f", {}, 0, 0, {}, "parser data error!"},
  };
  // The login's own report may still be on its way.
  ASSERT_TRUE(reports_.WaitForMatching({"OnLoginResponse"}, 1));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // Both sizes are taken before the push, since the listener and the recorder still hold what
    // earlier rows left there.
    const size_t eventsBefore = listener_.Events().size();
    const size_t reportsBefore = reports_.Entries().size();
    ASSERT_TRUE(server_.Push(row.cmd, 4000 + row.cmd, row.body, true));
    if (row.ackCmd != 0 && row.acks > 0) {
      ASSERT_TRUE(server_.WaitForFrames(row.ackCmd, row.acks, 5000));
    }
    // The sentinel's callback comes after those of the push. This lets a row with no expected
    // events prove that nothing arrived, instead of just being read too early.
    Sentinel();
    std::vector<std::string> events = listener_.Events();
    events.erase(events.begin(), events.begin() + static_cast<long>(eventsBefore));
    events.pop_back();  // the sentinel
    EXPECT_EQ(events, row.events);
    if (row.ackCmd != 0) {
      const auto acks = server_.FramesOf(row.ackCmd);
      EXPECT_EQ(acks.size(), row.acks);
      // The last acknowledgement must carry the sequence of the push, 4052 for command 52. The
      // recovery and missing-message rows are left out because their total comes from earlier
      // rows: after command 77 the last frame 63 still has 4062, not 4077. The row without needAck
      // passes since the room messages before it used the same 4052.
      if (!acks.empty() && acks.size() == row.acks && row.acks > 0 && row.cmd != 36 &&
          row.cmd != 77 && row.cmd != 120 && row.cmd != 123 && row.body != "\x0f") {
        EXPECT_EQ(acks.back().seq, 4000 + row.cmd);
      }
    }
    const auto entries = reports_.Entries();
    std::vector<std::string> added;
    for (size_t i = reportsBefore; i < entries.size(); ++i) {
      if (entries[i].kind == ReportRecorder::Kind::kMessage)
        added.push_back(entries[i].text);
    }
    if (row.report.empty()) {
      EXPECT_TRUE(added.empty()) << (added.empty() ? "" : added[0]);
    } else {
      ASSERT_EQ(added.size(), 1u);
      for (const std::string& part : row.report)
        EXPECT_NE(added[0].find(part), std::string::npos) << part << " in " << added[0];
      // The mute report must lack the field altogether; a default value in it would fail here too.
      if (row.cmd == 84) {
        EXPECT_EQ(added[0].find("msg_id"), std::string::npos);
      }
    }
    if (row.logLine) {
      EXPECT_TRUE(log_.Contains(row.logLine));
    }
    // The counts were A 2, B 1 and C 0; one user leaving all three gives 1, 0 and 0. They are read
    // inside the loop because the leave notice in the next row takes A down to 0.
    if (row.cmd == 102) {
      ZariWrapper* engine = ZariWrapper::GetInstance();
      EXPECT_EQ(engine->Rooms().UserCount("A"), 1);
      EXPECT_EQ(engine->Rooms().UserCount("B"), 0);
      EXPECT_EQ(engine->Rooms().UserCount("C"), 0);
    }
    if (row.cmd == 89 && row.acks == 1) {
      const auto ack = FrameBody<ChatV2Pro::RoomDataNoticeResp>(server_.FramesOf(300).back());
      EXPECT_EQ(ack.msgId, "55");
    }
  }
  EXPECT_EQ(ZariWrapper::GetInstance()->Rooms().UserCount("A"), 0);
}

TEST_F(NoticesTest, APingGetsAPongWithItsSequence) {
  // The kit takes every command 20 as a heartbeat answer, so the handler is
  // reached here through the dispatcher itself.
  base_chat::AutoBuffer empty;
  // 4242 goes in as the task id and must come out as the sequence of frame 21.
  ZariWrapper::GetInstance()->GetCallBack()->OnPush(0, 20, 4242, empty, empty);
  ASSERT_TRUE(server_.WaitForFrames(21, 1, 5000));
  const auto pong = server_.FramesOf(21).at(0);
  EXPECT_EQ(pong.seq, 4242u);
  EXPECT_TRUE(pong.body.empty());
  EXPECT_TRUE(log_.Contains("_taskId: 4242, taskId16: 4242"));
}

}  // namespace
}  // namespace testing_support
}  // namespace jw_chat
